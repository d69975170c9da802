// The application's login item as the preferences store sees it: three callbacks over the
// session's login item service, so tests can stand in for the service.
#pragma once

#include "Platform/LoginItemService.h"

#include <functional>
#include <memory>

namespace dz {

struct LoginItem {
    std::function<LoginItemStatus()> status;
    std::function<tl::expected<void, LoginItemError>()> registerItem;
    std::function<tl::expected<void, LoginItemError>()> unregister;

    // Over the login item service of the main application, asked afresh at each call.
    static LoginItem main(std::shared_ptr<LoginItemService> service);
};

// "not_registered", "enabled", "requires_approval", "not_found"; "unknown" for anything else.
QString loginItemStatusName(LoginItemStatus status);

} // namespace dz
