// The mascot's twenty poses, each drawn by the artwork named by its asset name.
//
//   dz::ZezizPose pose = dz::zezizPoseFromRawValue(u"goldkey"_s).value();   // exact match
//   dz::zezizAssetName(pose) == u"ZezizGoldkey"
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace dz {

enum class ZezizPose {
    wave, celebrate, crown, goldkey, key, phone, thumbs, laptop, think, sleep,
    oops, shades, fancy, scissors, heart, splash, bug, mic, peek, face,
};

inline constexpr std::array<ZezizPose, 20> allZezizPoses{
    ZezizPose::wave, ZezizPose::celebrate, ZezizPose::crown, ZezizPose::goldkey, ZezizPose::key,
    ZezizPose::phone, ZezizPose::thumbs, ZezizPose::laptop, ZezizPose::think, ZezizPose::sleep,
    ZezizPose::oops, ZezizPose::shades, ZezizPose::fancy, ZezizPose::scissors, ZezizPose::heart,
    ZezizPose::splash, ZezizPose::bug, ZezizPose::mic, ZezizPose::peek, ZezizPose::face,
};

// The poses a click may show, in this order.
inline constexpr std::array<ZezizPose, 5> zezizReactions{
    ZezizPose::celebrate, ZezizPose::heart, ZezizPose::shades, ZezizPose::wave, ZezizPose::thumbs,
};

[[nodiscard]] QString zezizRawValue(ZezizPose pose);
// The pose whose raw value equals `raw` exactly (case included).
[[nodiscard]] std::optional<ZezizPose> zezizPoseFromRawValue(const QString &raw);
// "Zeziz" and the raw value with only its first character upper-cased.
[[nodiscard]] QString zezizAssetName(ZezizPose pose);

} // namespace dz
