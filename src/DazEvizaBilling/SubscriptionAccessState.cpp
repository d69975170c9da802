/*
 * Maps an access state to the translated line for the user, with no line at all for available.
 */
#include "DazEvizaBilling/SubscriptionAccessState.h"

#include <QCoreApplication>

namespace dz {

std::optional<QString> accessStateMessage(SubscriptionAccessState state) {
    switch (state) {
    case SubscriptionAccessState::checking:
        return QCoreApplication::translate("SubscriptionAccessState", "Checking your Zeziz account…");
    case SubscriptionAccessState::available:
        return std::nullopt;
    case SubscriptionAccessState::signInRequired:
        return QCoreApplication::translate("SubscriptionAccessState",
                                           "Sign in to DazEviza to fix typos. Click Zeziz to sign in.");
    case SubscriptionAccessState::verificationFailed:
        // Leaves the switch rather than returning in it, so a value outside the enum also gets the
        // retry text and the function returns on every path.
        break;
    }
    return QCoreApplication::translate("SubscriptionAccessState",
                                       "Zeziz couldn’t verify your account. Click Zeziz to retry.");
}

} // namespace dz
