/*
 * Maps each badge status to its names, its picture and the effect of a press. press() is the one
 * place that decides what a click does, and isActionable() follows from it. signature() adds the
 * payload to the name, which lets the overlay coordinator notice a changed count or message and
 * draw again.
 */
#include "Core/Overlays/OverlayBadgeStatus.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

QString OverlayBadgeStatus::diagnosticName() const {
    switch (kind) {
    case Kind::fixes:
        return u"fixes"_s;
    case Kind::error:
        return u"error"_s;
    case Kind::typing:
        return u"typing"_s;
    case Kind::processing:
        return u"processing"_s;
    case Kind::clear:
        return u"clear"_s;
    case Kind::userEdited:
        return u"userEdited"_s;
    case Kind::withheld:
        // Leaves the switch for the return below it, so the function has a result on each path.
        break;
    }
    return u"withheld"_s;
}

QString OverlayBadgeStatus::signature() const {
    switch (kind) {
    case Kind::fixes:
        // The count is part of the text, so going from 3 to 2 fixes gives a different signature.
        return u"fixes(%1)"_s.arg(count);
    case Kind::error:
        return u"error("_s + message + u')';
    default:
        return diagnosticName();
    }
}

bool OverlayBadgeStatus::isActionable() const { return press().has_value(); }

QString OverlayBadgeStatus::cuteImageName() const {
    switch (kind) {
    case Kind::fixes:
        return u"ZezizOops"_s;
    case Kind::error:
        return u"CuteFailed"_s;
    case Kind::typing:
        return u"CuteTyping"_s;
    case Kind::processing:
        return u"CuteProcessing"_s;
    case Kind::clear:
    case Kind::userEdited:
        return u"CuteDone"_s;
    case Kind::withheld:
        break;
    }
    return u"CuteFixes"_s;
}

std::optional<OverlayBadgePress> OverlayBadgeStatus::press() const {
    switch (kind) {
    case Kind::fixes:
        // A count of 0 gives no press, and through isActionable() the status then counts as not
        // actionable.
        return count > 0 ? std::optional(OverlayBadgePress::review) : std::nullopt;
    case Kind::error:
        return OverlayBadgePress::review;
    case Kind::clear:
    case Kind::userEdited:
        return OverlayBadgePress::rewrite;
    case Kind::typing:
    case Kind::processing:
    case Kind::withheld:
        break;
    }
    return std::nullopt;
}

} // namespace dz
