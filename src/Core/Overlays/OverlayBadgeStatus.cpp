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
        break;
    }
    return u"withheld"_s;
}

QString OverlayBadgeStatus::signature() const {
    switch (kind) {
    case Kind::fixes:
        return u"fixes(%1)"_s.arg(count);
    case Kind::error:
        return u"error("_s + message + u')';
    default:
        return diagnosticName();
    }
}

} // namespace dz
