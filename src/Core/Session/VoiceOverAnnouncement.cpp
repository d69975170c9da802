/*
 * Builds the spoken typo counts from translated lines, with separate wording for exactly one, and
 * passes finished text to an announcer.
 */
#include "Core/Session/VoiceOverAnnouncement.h"

#include <QCoreApplication>

namespace dz::VoiceOverAnnouncement {

namespace {

// The count goes in after the lookup, so a translation may move or drop it.
QString withCount(const char *key, qint64 count) {
    QString text = QCoreApplication::translate("VoiceOverAnnouncement", key);
    return text.replace(QLatin1StringView("%lld"), QString::number(count));
}

} // namespace

std::optional<QString> found(qint64 previousCount, qint64 currentCount) {
    // A fall speaks as well as a rise, and the total is spoken, not the difference: 2 to 3 says 3.
    if (currentCount < 1 || currentCount == previousCount) {
        return std::nullopt;
    }
    if (currentCount == 1) {
        return QCoreApplication::translate("VoiceOverAnnouncement", "Zeziz found 1 typo");
    }
    return withCount("Zeziz found %lld typos", currentCount);
}

QString fixed(qint64 count) {
    // Zero takes the plural line.
    if (count == 1) {
        return QCoreApplication::translate("VoiceOverAnnouncement", "Fixed 1 typo");
    }
    return withCount("Fixed %lld typos", count);
}

void post(Announcer &announcer, const QString &text) {
    announcer.announce(text);
}

} // namespace dz::VoiceOverAnnouncement
