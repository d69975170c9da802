/*
 * Converts poses to and from their raw strings and builds artwork names from them. The switch in
 * zezizRawValue is the single source of the strings; the other two functions call it, so a changed
 * string changes parsing and asset names together.
 */
#include "DazEvizaUI/ZezizPose.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

QString zezizRawValue(ZezizPose pose) {
    switch (pose) {
    case ZezizPose::wave: return u"wave"_s;
    case ZezizPose::celebrate: return u"celebrate"_s;
    case ZezizPose::crown: return u"crown"_s;
    case ZezizPose::goldkey: return u"goldkey"_s;
    case ZezizPose::key: return u"key"_s;
    case ZezizPose::phone: return u"phone"_s;
    case ZezizPose::thumbs: return u"thumbs"_s;
    case ZezizPose::laptop: return u"laptop"_s;
    case ZezizPose::think: return u"think"_s;
    case ZezizPose::sleep: return u"sleep"_s;
    case ZezizPose::oops: return u"oops"_s;
    case ZezizPose::shades: return u"shades"_s;
    case ZezizPose::fancy: return u"fancy"_s;
    case ZezizPose::scissors: return u"scissors"_s;
    case ZezizPose::heart: return u"heart"_s;
    case ZezizPose::splash: return u"splash"_s;
    case ZezizPose::bug: return u"bug"_s;
    case ZezizPose::mic: return u"mic"_s;
    case ZezizPose::peek: return u"peek"_s;
    case ZezizPose::face: return u"face"_s;
    }
    return {};
}

// Tries the poses listed in allZezizPoses, so a new pose must be added to that array as well as to
// the switch, or its string will not be recognised here.
std::optional<ZezizPose> zezizPoseFromRawValue(const QString &raw) {
    for (const ZezizPose pose : allZezizPoses) {
        if (zezizRawValue(pose) == raw) {
            return pose;
        }
    }
    return std::nullopt;
}

QString zezizAssetName(ZezizPose pose) {
    QString raw = zezizRawValue(pose);
    // Needs a non-empty raw value, which each enumerator has; "mic" becomes "Mic".
    raw[0] = raw[0].toUpper();
    return u"Zeziz"_s + raw;
}

} // namespace dz
