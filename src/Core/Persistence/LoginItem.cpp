/*
 * Binds the three login item callbacks to a service and gives each status the text written to the
 * diagnostic log.
 */
#include "Core/Persistence/LoginItem.h"

namespace dz {

LoginItem LoginItem::main(std::shared_ptr<LoginItemService> service) {
    // Each callback shares ownership of the service, which therefore lives as long as the returned
    // item or a copy of it.
    return LoginItem{
        [service] { return service->status(); },
        [service] { return service->registerItem(); },
        [service] { return service->unregisterItem(); },
    };
}

QString loginItemStatusName(LoginItemStatus status) {
    switch (status) {
    case LoginItemStatus::notRegistered:
        return QStringLiteral("not_registered");
    case LoginItemStatus::enabled:
        return QStringLiteral("enabled");
    case LoginItemStatus::requiresApproval:
        return QStringLiteral("requires_approval");
    case LoginItemStatus::notFound:
        return QStringLiteral("not_found");
    }
    return QStringLiteral("unknown");
}

} // namespace dz
