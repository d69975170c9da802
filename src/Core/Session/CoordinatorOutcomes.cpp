// How each shown suggestion ended, and the coordinator's other diagnostic helpers.
#include "Core/Session/FieldSessionCoordinator.h"

#include "Core/Session/VoiceOverAnnouncement.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <QSet>

#include <algorithm>
#include <array>
#include <charconv>

namespace dz {

namespace {

// noteShownInCard() in CoordinatorDismissal.cpp spells out the same value. Change both together,
// or one suggestion would be tracked under two sources.
const QString outcomeSource = QStringLiteral("mac_check");
const QString blockedReason = QStringLiteral("analysis_or_application_failed");
// The presentation's threshold for a step the log reports as slow.
constexpr Duration slowAnnouncementThreshold = std::chrono::milliseconds(250);

// The ledger compares keys as Unicode text; so must every set of keys held beside it.
QString canonical(const QString &key) {
    // Example: "é" as one code point and as "e" with a combining accent are different QStrings but
    // give the same key here.
    return key.normalized(QString::NormalizationForm_C);
}

// The keys of the suggestions a fix is writing, in the ledger's form.
QSet<QString> canonicalKeys(const QSet<QString> &keys) {
    QSet<QString> result;
    for (const QString &key : keys) {
        result.insert(canonical(key));
    }
    return result;
}

// Two decimals as printf's "%.2f" writes them in the C locale, whatever locale the process runs
// in: the log's readers parse a full stop.
QString twoDecimals(double value) {
    // The longest finite double in fixed notation: sign, 309 digits, point, two decimals.
    std::array<char, 320> buffer{};
    const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                       std::chars_format::fixed, 2);
    // No finite value gets here: the longest needs 1 + 309 + 1 + 2 = 313 of the 320 characters.
    if (written.ec != std::errc()) {
        return QString();
    }
    // to_chars writes no terminating zero, so the length has to come from the end pointer. 0.9
    // becomes "0.90".
    return QString::fromLatin1(buffer.data(), written.ptr - buffer.data());
}

// What keeps the session's analysis from showing anything: the check's failure text, else the
// last fix's error.
std::optional<QString> blockingMessage(const FieldSession &session) {
    // A failed check wins: its message is returned as it stands, and the last fix's error is not
    // looked at.
    if (session.analysis.kind == AnalysisPhase::Kind::failed) {
        return session.analysis.message;
    }
    return session.applicationErrorMessage;
}

} // namespace

// MARK: tracking

void FieldSessionCoordinator::trackOutcomes(FieldSession &session) {
    // One time for the whole pass, so suggestions seen together get the same lastSeenAt and the
    // absences below are measured from the same moment.
    const WallTime now = m_clock.wallTime();
    const QString &text = session.sourceText;
    QSet<QString> current;
    current.reserve(session.mergedCorrections.size());
    for (const Correction &correction : session.mergedCorrections) {
        // Two forms of the key are in use: the raw one is handed to track(), the normalised one
        // serves for lookups in the ledger and in the sets.
        const QString key = suggestionKey(correction);
        const QString canonicalKey = canonical(key);
        current.insert(canonicalKey);
        if (m_outcomes.open().contains(canonicalKey)) {
            // An open suggestion only has its lastSeenAt moved; its context and details stay
            // those of its first showing, so none is worked out again.
            m_outcomes.track(key, outcomeSource, correction.original, correction.replacement, QString(), std::nullopt,
                             {}, now);
            continue;
        }
        // The range counts from the start of the field, while the source text may begin further
        // in. With location 1205 and offset 1000, the 205 units before the suggestion become its
        // context. The clamp turns a location before the text into an empty context and one past
        // its end into the whole text.
        const qsizetype before =
            std::clamp<qsizetype>(correction.rangeUTF16.location - session.sourceTextBaseUTF16Offset, 0, text.size());
        m_outcomes.track(key, outcomeSource, correction.original, correction.replacement, text.left(before),
                         std::nullopt, outcomeDetails(correction, session), now);
    }

    // The suggestions a fix is writing end with the fix, not by their absence meanwhile.
    const QSet<QString> beingWritten = canonicalKeys(m_outcomeKeysBeingWritten);
    for (const QString &key : m_outcomes.offeredKeys()) {
        if (current.contains(key) || beingWritten.contains(key)) {
            continue;
        }
        const auto open = m_outcomes.open().constFind(key);
        // A suggestion that is missing only briefly stays open and goes on as the same one when it
        // returns. An absence exactly as long as the limit still counts as brief.
        if (open == m_outcomes.open().cend() || now - open->lastSeenAt <= outcomeAbsenceLimit) {
            continue;
        }
        const std::optional<TrackedSuggestion> tracked = m_outcomes.take(key);
        if (!tracked) {
            continue;
        }
        // The ending is judged on the session's present text, which yields both the outcome and
        // the final wording.
        const SuggestionEnding ending = tracked->ending(session.sourceText);
        reportOutcome(*tracked, ending.outcome, QStringLiteral("no_longer_suggested"), ending.final, session.id);
    }
}

void FieldSessionCoordinator::settleOutcomes(const QString &reason, const FieldSession &session) {
    // A fix being written ends its own suggestions, whatever clears the session meanwhile.
    const QSet<QString> beingWritten = canonicalKeys(m_outcomeKeysBeingWritten);
    // Unlike trackOutcomes() this allows no grace period: every offered suggestion that no fix is
    // writing ends now, with the caller's reason.
    for (const QString &key : m_outcomes.offeredKeys()) {
        if (beingWritten.contains(key)) {
            continue;
        }
        const std::optional<TrackedSuggestion> tracked = m_outcomes.take(key);
        if (!tracked) {
            continue;
        }
        const SuggestionEnding ending = tracked->ending(session.sourceText);
        reportOutcome(*tracked, ending.outcome, reason, ending.final, session.id);
    }
}

// Ends one suggestion by the user's own decision, accepted or dismissed, and hands back the
// ledger's entry so that recordLandedFix() can keep it. The result is empty when the ledger had
// nothing to give.
std::optional<TrackedSuggestion> FieldSessionCoordinator::endOutcome(const Correction &correction,
                                                                     const QString &outcome, const QString &finalText,
                                                                     const FieldSession &session) {
    const QString key = suggestionKey(correction);
    // The suggestion may have left the ledger already, for instance by a long absence. It is then
    // opened afresh, without context, so that the decision is still reported.
    if (!m_outcomes.open().contains(canonical(key))) {
        m_outcomes.track(key, outcomeSource, correction.original, correction.replacement, QString(), std::nullopt,
                         outcomeDetails(correction, session), m_clock.wallTime());
    }
    std::optional<TrackedSuggestion> tracked = m_outcomes.take(key);
    if (!tracked) {
        return std::nullopt;
    }
    reportOutcome(*tracked, outcome, QStringLiteral("writer"), finalText, session.id);
    return tracked;
}

bool FieldSessionCoordinator::isBeingWritten(const Correction &correction) const {
    // The empty check comes first because normalising the keys is wasted work while no fix is
    // running, which is the usual case.
    return !m_outcomeKeysBeingWritten.isEmpty() &&
        canonicalKeys(m_outcomeKeysBeingWritten).contains(canonical(suggestionKey(correction)));
}

void FieldSessionCoordinator::endWrite(bool landed) {
    m_outcomeKeysBeingWritten.clear();
    // The list is taken out before the branch, so it is empty afterwards whether the fix landed or
    // not, and a later write cannot report its entries again.
    const auto dismissed = std::exchange(m_dismissedWhileBeingWritten, {});
    // After a landed fix recordLandedFix() reports these suggestions as accepted. Reporting them
    // as dismissed as well would give one suggestion two outcomes.
    if (landed) {
        return;
    }
    // Each entry holds the session it was dismissed in, so this works even if the current session
    // was cleared or replaced during the write.
    for (const auto &[correction, session] : dismissed) {
        endOutcome(correction, QStringLiteral("dismissed"), correction.original, *session);
    }
}

void FieldSessionCoordinator::reportOutcome(const TrackedSuggestion &tracked, const QString &outcome,
                                            const QString &reason, const std::optional<QString> &finalText,
                                            const QUuid &sessionID) {
    // Only the report is skipped. The callers have already taken the suggestion out of the ledger,
    // so it ends with or without a log.
    if (!m_diagnosticLog) {
        return;
    }
    const SuggestionOutcomeFields fields = tracked.outcomeFields(outcome, reason, finalText, m_clock.wallTime());
    record(DiagnosticLogLevel::info, QStringLiteral("suggestion.outcome"), sessionID, fields.metadata, std::nullopt,
           fields.content);
}

// MARK: announcements

void FieldSessionCoordinator::announceFoundCount(const FieldSession &session, qsizetype visibleCount) {
    // Compares with the count announced before. This method only reads that count and does not
    // store the new one.
    const std::optional<QString> text = VoiceOverAnnouncement::found(m_announcedIssueCount, visibleCount);
    if (!text) {
        return;
    }
    record(DiagnosticLogLevel::debug, QStringLiteral("voiceover.announced"), session.id,
           DiagnosticFields{{QStringLiteral("issueCount"), QString::number(visibleCount)},
                            {QStringLiteral("previousIssueCount"), QString::number(m_announcedIssueCount)}});
    // The announcement is made either way; the log merely adds a timing around it.
    if (m_diagnosticLog) {
        m_diagnosticLog->timed(QStringLiteral("voiceover.announce"), subsystem, slowAnnouncementThreshold,
                               [&] { announce(*text); });
    } else {
        announce(*text);
    }
}

// MARK: blocked analysis

void FieldSessionCoordinator::recordBlockedState(const FieldSession &session) {
    // Reports changes, not states: a block is logged when it first appears or its signature
    // changes, and its end is logged once.
    const std::optional<QString> message = blockingMessage(session);
    if (!message) {
        if (m_lastBlockedDiagnosticSignature) {
            // Forgetting the signature lets the same message be logged again if the block returns
            // later.
            m_lastBlockedDiagnosticSignature.reset();
            record(DiagnosticLogLevel::info, QStringLiteral("analysis.unblocked"), session.id,
                   [this] { return diagnosticState(); });
        }
        return;
    }
    // The application is part of the signature, so the same message in another application counts
    // as a new block and is logged again.
    const QString signature = session.bundleIdentifier + QLatin1Char(':') + blockedReason + QLatin1Char(':') + *message;
    if (signature == m_lastBlockedDiagnosticSignature) {
        return;
    }
    m_lastBlockedDiagnosticSignature = signature;
    // While the back-off holds requests back, a failure is expected and only noted.
    const bool backingOff = m_aiConfiguration.requestBackoff().activeRetryAfter(m_clock.wallTime()).has_value();
    recordIn(subsystem, backingOff ? DiagnosticLogLevel::info : DiagnosticLogLevel::warning,
             QStringLiteral("analysis.blocked"), message, session.id, [this, &session] {
                 DiagnosticFields fields = diagnosticState();
                 fields.insert(QStringLiteral("reason"), blockedReason);
                 fields.insert(QStringLiteral("fieldRole"), session.elementRole);
                 fields.insert(QStringLiteral("mutationCapabilities"), session.mutationCapabilities.diagnosticName());
                 return fields;
             });
}

// MARK: snapshots and pure helpers

DiagnosticFields FieldSessionCoordinator::diagnosticState() const {
    const FieldSession *session = m_currentSession.get();
    QString errorMessage = QStringLiteral("none");
    if (session) {
        if (const std::optional<QString> message = blockingMessage(*session)) {
            errorMessage = *message;
        }
    }
    return DiagnosticFields{
        {QStringLiteral("bundleIdentifier"), m_applicationMonitor.bundleIdentifier()},
        {QStringLiteral("hasSession"), session ? QStringLiteral("true") : QStringLiteral("false")},
        {QStringLiteral("analysis"), session ? analysisName(session->analysis) : QStringLiteral("none")},
        {QStringLiteral("visibleCorrectionCount"), QString::number(session ? session->mergedCorrections.size() : 0)},
        {QStringLiteral("errorMessage"), errorMessage},
        {QStringLiteral("inFlightRequestCount"), QString::number(m_scheduler->inFlightRequestCount())}};
}

// Static, because noteShownInCard() calls it without a coordinator.
DiagnosticFields FieldSessionCoordinator::outcomeDetails(const Correction &correction, const FieldSession &session) {
    return DiagnosticFields{{QStringLiteral("ruleID"), correction.ruleID},
                            {QStringLiteral("category"), QString(rawValue(correction.category))},
                            {QStringLiteral("confidence"), twoDecimals(correction.confidence)},
                            {QStringLiteral("severity"), QString(rawValue(correction.severity))},
                            {QStringLiteral("bundleIdentifier"), session.bundleIdentifier}};
}

// Describes corrections without quoting them: lengths and hashes stand for the wording, which
// belongs in correctionContent(). An empty list takes the second form with a count of 0, which
// happens because apply() logs before it refuses such a request.
DiagnosticFields FieldSessionCoordinator::correctionMetadata(const QList<Correction> &corrections) {
    if (corrections.size() == 1) {
        const Correction &correction = corrections.first();
        return DiagnosticFields{
            {QStringLiteral("correctionID"), correction.id},
            {QStringLiteral("ruleID"), correction.ruleID},
            {QStringLiteral("category"), QString(rawValue(correction.category))},
            {QStringLiteral("source"), QString(rawValue(correction.source))},
            {QStringLiteral("range"), QString::number(correction.rangeUTF16.location) + QLatin1Char(':')
                                          + QString::number(correction.rangeUTF16.length)},
            {QStringLiteral("originalUTF16Count"), QString::number(correction.original.size())},
            {QStringLiteral("replacementUTF16Count"), QString::number(correction.replacement.size())},
            {QStringLiteral("originalHash"), sha256(correction.original)},
            {QStringLiteral("replacementHash"), sha256(correction.replacement)}};
    }
    QStringList ids;
    QStringList rules;
    for (const Correction &correction : corrections) {
        ids.append(correction.id);
        rules.append(correction.ruleID);
    }
    return DiagnosticFields{{QStringLiteral("correctionCount"), QString::number(corrections.size())},
                            {QStringLiteral("correctionIDs"), ids.join(QLatin1Char(','))},
                            {QStringLiteral("ruleIDs"), rules.join(QLatin1Char(','))}};
}

// The counterpart of correctionMetadata() that does carry the user's text; record() takes the two
// as separate arguments, and they should stay apart. With several corrections, the nth original
// belongs to the nth replacement.
DiagnosticFields FieldSessionCoordinator::correctionContent(const QList<Correction> &corrections) {
    if (corrections.size() == 1) {
        const Correction &correction = corrections.first();
        return DiagnosticFields{{QStringLiteral("original"), correction.original},
                                {QStringLiteral("replacement"), correction.replacement},
                                {QStringLiteral("title"), correction.title},
                                {QStringLiteral("explanation"), correction.explanation}};
    }
    QStringList originals;
    QStringList replacements;
    for (const Correction &correction : corrections) {
        originals.append(correction.original);
        replacements.append(correction.replacement);
    }
    return DiagnosticFields{{QStringLiteral("originals"), originals.join(QChar(0x1F))},
                            {QStringLiteral("replacements"), replacements.join(QChar(0x1F))}};
}

QString FieldSessionCoordinator::suggestionKey(const Correction &correction) {
    // The zero character keeps the halves apart: "ab" with "c" and "a" with "bc" would otherwise
    // give the same key. The position is left out, so the same mistake in two places shares one
    // ledger entry, and a suggestion keeps its key when text before it moves.
    return correction.original + QChar(u'\0') + correction.replacement;
}

} // namespace dz
