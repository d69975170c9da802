/*
 * Gives commands and notice answers the names the log shows, with a payload only for peek and
 * guardSend.
 */
#include "Core/Hotkeys/KeyCommand.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

QString diagnosticName(SendPeekAction action) {
    switch (action) {
    case SendPeekAction::fixAndSend:
        return u"fixAndSend"_s;
    case SendPeekAction::sendAnyway:
        return u"sendAnyway"_s;
    case SendPeekAction::keepEditing:
        return u"keepEditing"_s;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn about an unhandled one.
    return u"fixAndSend"_s;
}

QString KeyCommand::description() const {
    switch (kind) {
    case Kind::peek:
        return u"peek(%1)"_s.arg(diagnosticName(peekAction));
    case Kind::guardSend:
        return u"guardSend(issueCount: %1)"_s.arg(issueCount);
    case Kind::review:
        return u"review"_s;
    case Kind::rewrite:
        return u"rewrite"_s;
    case Kind::togglePause:
        return u"togglePause"_s;
    case Kind::next:
        return u"next"_s;
    case Kind::previous:
        return u"previous"_s;
    case Kind::fix:
        return u"fix"_s;
    case Kind::skip:
        return u"skip"_s;
    case Kind::closeCard:
        return u"closeCard"_s;
    }
    // The fallback matches the default kind, as the one for actions matches the default action.
    return u"review"_s;
}

} // namespace dz
