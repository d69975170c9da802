// The image cards the user shares: the fix counters or one week's recap, their texts, the
// fields their log events carry, and the rendering into a PNG file of the user's own.
//
//   const auto content = dz::ShareCardContent::stats(preferences.fixStats());
//   dz::ShareCard::caption(stats);                    // "typos squashed this week"
//   auto file = renderer.renderPNG(content);          // ".../DazEviza/DazEviza-typos-squashed.png"
//
// The card is drawn by ShareCard.qml from `ShareCard::cardModel`, 540 × 675 at scale 2, always
// in the light appearance.
#pragma once

#include "DazEvizaCore/Models/PersistedSettings.h"
#include "DazEvizaCore/Models/ZezizWrapped.h"
#include "DazEvizaCore/Time/Calendar.h"
#include "DazEvizaDiagnostics/DiagnosticEvent.h"

#include <QImage>
#include <QLocale>
#include <QSize>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <variant>

class QQmlEngine;

namespace dz {

struct ShareCardContent {
    enum class Kind { stats, wrapped };
    std::variant<FixStats, ZezizWrapped> value;

    static ShareCardContent stats(FixStats stats) { return {std::move(stats)}; }
    static ShareCardContent wrapped(ZezizWrapped wrapped) { return {std::move(wrapped)}; }

    [[nodiscard]] Kind kind() const { return value.index() == 0 ? Kind::stats : Kind::wrapped; }
    // The week's count when there is one, else the total; the recap's total.
    [[nodiscard]] qint64 shownNumber() const;
    // "kind", "count" and the counters ("week", "total") or the recap's ("streakDays",
    // "weekStart" in ISO 8601, UTC, seconds).
    [[nodiscard]] DiagnosticFields diagnosticMetadata() const;
    // "DazEviza-typos-squashed.png" or "DazEviza-wrapped.png".
    [[nodiscard]] QString fileName() const;
    bool operator==(const ShareCardContent &) const = default;
};

namespace ShareCard {

// The card's size in points; drawn at `scale`, so the image is 1080 × 1350.
inline constexpr QSize size{540, 675};
inline constexpr int scale = 2;
// The card's facts panel shows this many facts at most.
inline constexpr qsizetype cardFacts = 4;

// The line under the count: "typo squashed this week", "typos squashed so far", ...
[[nodiscard]] QString caption(const FixStats &stats);
// "typo eaten" for exactly 1, else "typos eaten".
[[nodiscard]] QString eaten(qint64 total);
// The text shared with the image; "typos eaten" in it has no singular. Never markup.
[[nodiscard]] QString shareMessage(const ShareCardContent &content);
// What ShareCard.qml draws: "kind", "title", "range", "number", "caption", "facts" (a list of
// {symbol, text}), "pose" and "brandPose".
[[nodiscard]] QVariantMap cardModel(const ShareCardContent &content, const Calendar &calendar, const QLocale &locale);

} // namespace ShareCard

// Draws cards without showing a window and writes them into the user's private share folder.
// Main thread only; the engine must outlive the renderer.
class ShareCardRenderer {
public:
    struct Context {
        std::function<Calendar()> calendar; // absent: Calendar::current()
        std::function<QLocale()> locale;    // absent: QLocale()
        // The private folder; absent: $XDG_RUNTIME_DIR/DazEviza, else <temp>/DazEviza-<uid>.
        std::function<QString()> folder;
    };

    explicit ShareCardRenderer(QQmlEngine &engine, Context context = {});

    // The card as an image of ShareCard::size × scale; null when it could not be drawn.
    [[nodiscard]] QImage render(const ShareCardContent &content) const;
    // Renders, encodes PNG and replaces the kind's file in the private folder; the file's path,
    // or nothing when any step fails. Records nothing.
    [[nodiscard]] std::optional<QString> renderPNG(const ShareCardContent &content) const;
    // The private folder the files go to, made and checked; nothing when refused.
    [[nodiscard]] std::optional<QString> folder() const;

    // The default folder path for this process's environment.
    [[nodiscard]] static QString defaultFolderPath();

private:
    QQmlEngine &m_engine;
    Context m_context;
};

} // namespace dz
