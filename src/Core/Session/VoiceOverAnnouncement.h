// The spoken lines for users of a screen reader: how many typos the focused field shows now,
// how many a fix corrected. The coordinator speaks them through its `announce` closure.
//
//   if (const auto text = VoiceOverAnnouncement::found(previous, current)) announce(*text);
//   announce(VoiceOverAnnouncement::fixed(3));          // "Fixed 3 typos"
//
// Contract: `found` and `fixed` are pure (the texts are looked up in the application's
// translations with the English text as key, the count put in after the lookup); `post` runs on
// the main thread.
#pragma once

#include "Platform/Announcer.h"

#include <QString>

#include <optional>

namespace dz::VoiceOverAnnouncement {

// None when `currentCount` < 1 or equal to `previousCount`.
[[nodiscard]] std::optional<QString> found(qint64 previousCount, qint64 currentCount);
[[nodiscard]] QString fixed(qint64 count);
void post(Announcer &announcer, const QString &text);

} // namespace dz::VoiceOverAnnouncement
