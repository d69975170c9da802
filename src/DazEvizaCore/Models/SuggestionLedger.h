// Follows every suggestion shown to the user until its fate is known, then says what became
// of it: kept, made by hand, reverted, left as typed, or written differently. For each open
// suggestion it remembers the original, the suggested text and the few characters in front
// of it, with which it later finds the spot in the field's current text.
//
// A plain value with no clock, lock or log of its own: its owner passes the time in, calls it
// from one thread and records the outcome fields as a "suggestion.outcome" event.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace dz {

// What the field's text shows at a suggestion's place.
struct SuggestionReading {
    enum class Kind { other, suggestion, original, unknown };

    Kind kind = Kind::unknown;
    QString text; // only for `other`

    static SuggestionReading other(QString text) { return {Kind::other, std::move(text)}; }
    // Canonically equivalent texts are equal.
    friend bool operator==(const SuggestionReading &a, const SuggestionReading &b);
};

struct SuggestionEnding {
    QString outcome;
    std::optional<QString> final;
    friend bool operator==(const SuggestionEnding &, const SuggestionEnding &) = default;
};

struct SuggestionOutcomeFields {
    QMap<QString, QString> metadata;
    QMap<QString, QString> content;
};

struct TrackedSuggestion {
    QString id; // a random UUID, upper-case text
    QString source;
    QString original;
    QString suggestion;
    QString contextBefore; // at most the last 32 user-perceived characters before the suggestion
    WallTime shownAt;
    std::optional<QString> action; // absent while the suggestion is only shown
    QMap<QString, QString> details;
    WallTime lastSeenAt;
    qint64 wordsSince = 0;

    // contextBefore composed once by track(), so that a reading composes no part of it again;
    // used only while `composedContext.of` still equals contextBefore.
    struct ComposedContext {
        QString of;
        QString composed;
    };
    ComposedContext composedContext;

    // Both find contextBefore in the text. A text already in NFC (nearly every field text) is
    // searched as it stands, with both ends of the match checked for character boundaries;
    // any other text is composed character by character first, as the ...ByComposing forms
    // always do. The answers are the same: those forms stay as the reference that the
    // equivalence tests and the benchmarks compare against.
    [[nodiscard]] SuggestionReading reading(const QString &text) const;
    [[nodiscard]] SuggestionEnding ending(const QString &text) const;
    [[nodiscard]] SuggestionReading readingByComposing(const QString &text) const;
    [[nodiscard]] SuggestionEnding endingByComposing(const QString &text) const;
    [[nodiscard]] SuggestionOutcomeFields outcomeFields(const QString &outcome, const QString &reason,
                                                        const std::optional<QString> &final, WallTime now) const;

private:
    [[nodiscard]] SuggestionReading readingIn(const QString &text, bool composing) const;
    [[nodiscard]] SuggestionEnding endingOf(const SuggestionReading &read) const;

public:
    // Texts compare as Unicode text (canonically equivalent spellings are equal); the composed
    // context is a cache and takes no part.
    friend bool operator==(const TrackedSuggestion &a, const TrackedSuggestion &b);
};

class SuggestionLedger {
public:
    static constexpr qsizetype contextLength = 32;
    static constexpr qsizetype maximumOpen = 40;

    // Keys are the caller's text, compared as Unicode text: equivalent spellings are one key.
    [[nodiscard]] const QHash<QString, TrackedSuggestion> &open() const { return m_open; }
    // Open suggestions without an action (shown, not applied by the system); in no order.
    [[nodiscard]] QStringList offeredKeys() const;
    // Open suggestions with an action; in no order.
    [[nodiscard]] QStringList appliedKeys() const;

    // Starts following a suggestion; a key already open only has its lastSeenAt moved.
    void track(const QString &key, const QString &source, const QString &original, const QString &suggestion,
               const QString &textBefore, const std::optional<QString> &action,
               const QMap<QString, QString> &details, WallTime now);
    [[nodiscard]] std::optional<TrackedSuggestion> take(const QString &key);
    void markApplied(const QString &key, const QString &newKey, const QString &action);
    void noteWordFinished();

private:
    QHash<QString, TrackedSuggestion> m_open;
};

} // namespace dz
