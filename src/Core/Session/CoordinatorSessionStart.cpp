// Starting a field session from one read of the focused field: the re-read of a grown window,
// the segment, the version counters, what carries over from the previous session, and how the
// start ends (no check, a carried check, a cached result or a scheduled check).
#include "Core/Session/FieldSessionCoordinator.h"

#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaCore/Text/StringHelpers.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace dz {

namespace {

using namespace Qt::Literals::StringLiterals;

// A document read only as a window is read again whole once it grew by more than this since the
// previous session: the window was cut around the caret of a shorter text, and a large paste
// can leave the place the user works on outside it.
constexpr qint64 fullReadGrowthUTF16 = 1200;

bool sameUnits(QStringView a, QStringView b) { return isUTF16Equal(a, b); }

bool needsFullRead(const FieldSession *previous, const FocusedFieldSnapshot &snapshot) {
    return previous != nullptr && snapshot.documentUTF16Length != snapshot.text.size() &&
           qint64(snapshot.documentUTF16Length) - qint64(previous->documentUTF16Length) > fullReadGrowthUTF16;
}

// Nothing but white space and line breaks: general category Zs, U+0009 to U+000D, U+0085, U+2028
// and U+2029 (all in the BMP, so a surrogate is never blank).
bool isBlank(QStringView text) {
    for (const QChar unit : text) {
        const char16_t u = unit.unicode();
        const bool blank = (u >= 0x09 && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029 ||
                           (!unit.isSurrogate() && unit.category() == QChar::Separator_Space);
        if (!blank) {
            return false;
        }
    }
    return true;
}

// Corrections in field positions carried from `from` to `to`, two readings of the same text
// window that starts at field offset `base`.
QList<Correction> carried(const QList<Correction> &corrections, qint64 base, const QString &from,
                          const QString &to) {
    if (corrections.isEmpty()) {
        return {};
    }
    QList<Correction> inText;
    inText.reserve(corrections.size());
    for (const Correction &correction : corrections) {
        inText.append(rebased(correction, -base));
    }
    QList<Correction> kept = StableCorrectionRetentionPolicy::retain(inText, from, to, CorrectionRange{0, 0});
    for (Correction &correction : kept) {
        correction = rebased(correction, base);
    }
    return kept;
}

// The previous session's counters, each raised where the new reading differs from it; the
// configuration counter follows the analysis configuration. `segment` is in field offsets.
FieldVersions advancedVersions(const FieldSession &previous, const FocusedFieldSnapshot &snapshot,
                               const TextSegment &segment, qint64 requestGeneration) {
    FieldVersions versions = previous.versions;
    if (!previous.fieldHandle.matches(snapshot.fieldHandle)) {
        ++versions.identity;
    }
    if (!sameUnits(snapshot.text, previous.sourceText)) {
        ++versions.text;
    }
    if (snapshot.selectedRange != previous.selectedRangeUTF16) {
        ++versions.selection;
    }
    if (!sameUnits(segment.text, previous.analysisSegment) ||
        segment.baseOffset != previous.segmentBaseUTF16Offset) {
        ++versions.target;
    }
    versions.configuration = static_cast<std::uint64_t>(requestGeneration) + 1;
    return versions;
}

// Whether the check that waits or runs for `previous` serves the new reading unchanged: the same
// window, text, segment and contexts. `segment` is in field offsets.
bool carriesCheck(const FieldSession &previous, const std::optional<FieldSessionCoordinator::PendingCheck> &pending,
                  bool sameBase, const FocusedFieldSnapshot &snapshot, const TextSegment &segment) {
    const bool checkOpen = previous.analysis.kind == AnalysisPhase::Kind::waiting ||
                           previous.analysis.kind == AnalysisPhase::Kind::analyzing;
    return pending && pending->checkID == previous.checkID && checkOpen && sameBase &&
           sameUnits(snapshot.text, previous.sourceText) && sameUnits(segment.text, previous.analysisSegment) &&
           segment.baseOffset == previous.segmentBaseUTF16Offset &&
           sameUnits(segment.contextBefore, previous.analysisContextBefore) &&
           sameUnits(segment.contextAfter, previous.analysisContextAfter);
}

QString boolText(bool value) { return value ? u"true"_s : u"false"_s; }

QString count(qint64 value) { return QString::number(value); }

// Upper case, as every record writes a UUID.
QString uuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

} // namespace

QCoro::Task<> FieldSessionCoordinator::startSession(FocusedFieldSnapshot snapshot, QString hash,
                                                    bool continuesField) {
    const CancellationToken alive = m_lifetime.token();
    // The poll that awaits this start; stop() cancels it (and a later start() makes a new one).
    const CancellationToken pollTask = m_pollTask ? m_pollTask->source.token() : CancellationToken();

    std::shared_ptr<FieldSession> previous;
    if (continuesField) {
        previous = m_currentSession;
    } else {
        if (m_currentSession) {
            m_scheduler->cancelAll();
        }
        m_prewarmConnection();
        m_fieldSessionID = QUuid::createUuid();
    }

    if (needsFullRead(previous.get(), snapshot)) {
        const bool fullFidelity = m_diagnosticLog && m_diagnosticLog->isFullFidelityEnabled();
        const std::optional<std::int32_t> frontmost = m_applicationMonitor.activeProcessIdentifier();
        AccessibilityService *const service = &m_accessibility;
        auto readJob = [service, frontmost, fullFidelity] {
            return service->focusedEditableField(frontmost, false, true, true, fullFidelity);
        };
        auto reading = m_accessibility.actor().run(std::move(readJob));
        ExecutorResult<std::optional<FocusedFieldSnapshot>> read = co_await std::move(reading);
        if (alive.isCancelled()) {
            co_return;
        }
        // Nothing read (the field went away, the read ran out of time, the executor ended):
        // the window read stands.
        if (read && *read) {
            snapshot = std::move(**read);
        }
    }

    const bool sameBase = previous && previous->sourceTextBaseUTF16Offset == snapshot.textBaseUTF16Offset;
    const std::optional<QString> previousText =
        sameBase ? std::optional<QString>(previous->sourceText) : std::nullopt;

    if (!m_isRunning || pollTask.isCancelled() || m_store.applicationInProgress()) {
        co_return;
    }
    // The session this start continues was cleared while the field was read again (a pause, or
    // checking switched off for the application): nothing may bring it back; the next poll
    // decides afresh.
    if (continuesField && previous != m_currentSession) {
        co_return;
    }
    const WallTime now = m_clock.wallTime();

    const UTF16Range selection{std::max<qint64>(0, snapshot.selectedRange.location - snapshot.textBaseUTF16Offset),
                               snapshot.selectedRange.length};
    const std::optional<QString> checkedText = sameBase ? previous->checkedText : std::nullopt;
    TextSegment segment = m_segmenter.segment(snapshot.text, selection, checkedText);
    segment.baseOffset += snapshot.textBaseUTF16Offset;

    const bool carriesPreviousCheck =
        previous && carriesCheck(*previous, m_pendingCheck, sameBase, snapshot, segment);
    if (!carriesPreviousCheck) {
        m_scheduler->cancelActiveTyping();
    }
    if (!continuesField) {
        m_presenter.hide(u"field_session_replaced"_s, false);
    }
    m_presenter.suspension.remove(OverlaySuspension::fieldOffScreen());

    if (previous) {
        snapshot.versions = advancedVersions(*previous, snapshot, segment, m_aiConfiguration.requestGeneration());
    }

    const auto session = std::make_shared<FieldSession>(snapshot, segment, now);
    session->createdAtMonotonic = m_clock.monotonic();
    session->checkedText = checkedText;
    if (sameBase) {
        const qint64 base = snapshot.textBaseUTF16Offset;
        session->retainedCorrections = carried(previous->mergedCorrections, base, previous->sourceText, snapshot.text);
        m_dismissedCorrections = carried(m_dismissedCorrections, base, previous->sourceText, snapshot.text);
    } else if (m_dismissalField && m_dismissalField->matches(snapshot.fieldHandle)) {
        m_dismissedCorrections =
            DismissedCorrectionPolicy::inPlace(m_dismissedCorrections, snapshot.text, snapshot.textBaseUTF16Offset);
    } else {
        m_dismissedCorrections.clear();
    }

    m_dismissalField = snapshot.fieldHandle;
    m_currentSession = session;
    m_lastPresentationSignature.reset();

    recordSessionCreated(*session, continuesField);
    record(DiagnosticLogLevel::debug, u"segmentation.completed"_s, session->id,
           [&] {
               return DiagnosticFields{
                   {u"continuesField"_s, boolText(continuesField)},
                   {u"segmentBaseUTF16Offset"_s, count(session->segmentBaseUTF16Offset)},
                   {u"segmentUTF16Count"_s, count(session->analysisSegment.size())},
                   {u"afterCompleteCheck"_s, boolText(session->checkedText.has_value())},
                   {u"contextBeforeUTF16Count"_s, count(session->analysisContextBefore.size())},
                   {u"contextAfterUTF16Count"_s, count(session->analysisContextAfter.size())},
                   {u"retainedCorrectionCount"_s, count(session->retainedCorrections.size())},
               };
           },
           std::nullopt,
           [&] {
               return DiagnosticFields{{u"segmentText"_s, session->analysisSegment},
                                       {u"contextBefore"_s, session->analysisContextBefore},
                                       {u"contextAfter"_s, session->analysisContextAfter}};
           });
    m_store.setState(AssistantState::Kind::observingField);

    // No check: a blank text, the text a dictation run typed, the text an undo restored.
    const auto skip = [&](DiagnosticLogLevel level, const QString &name, DiagnosticFields metadata) {
        session->analysis = AnalysisPhase::completed();
        record(level, name, session->id, std::move(metadata));
        refreshPresentation(false);
    };
    if (isBlank(session->sourceText)) {
        skip(DiagnosticLogLevel::debug, u"analysis.skipped"_s, {{u"reason"_s, u"no_text"_s}});
        co_return;
    }
    if (m_dictationAnalysisSuppression) {
        switch (m_dictationAnalysisSuppression->action(snapshot.fieldHandle, hash)) {
        case FieldSnapshotAnalysisSuppression::Action::suppress:
            skip(DiagnosticLogLevel::info, u"analysis.skipped_after_dictation"_s, {{u"snapshotHash"_s, hash}});
            co_return;
        case FieldSnapshotAnalysisSuppression::Action::clear:
            m_dictationAnalysisSuppression.reset();
            break;
        case FieldSnapshotAnalysisSuppression::Action::ignore:
            break;
        }
    }
    // The poll drops this suppression once the field shows another text; here it only holds.
    if (m_undoneSnapshot && m_undoneSnapshot->action(snapshot.fieldHandle, hash) ==
                                FieldSnapshotAnalysisSuppression::Action::suppress) {
        skip(DiagnosticLogLevel::info, u"analysis.skipped"_s,
             {{u"reason"_s, u"undone_or_uncertain_edit"_s}, {u"snapshotHash"_s, hash}});
        co_return;
    }

    // The check that waits or runs for the previous session answers this one: answers are
    // matched by check id.
    if (carriesPreviousCheck) {
        session->checkID = previous->checkID;
        session->analysis = previous->analysis;
        // A carried retry is still the same run of failures: its next wait goes on doubling.
        session->unreachableRetries = previous->unreachableRetries;
        session->aiRequestStartLatencyMs = previous->aiRequestStartLatencyMs;
        if (session->analysis.kind == AnalysisPhase::Kind::analyzing) {
            m_store.setState(AssistantState::Kind::analyzingAI);
        }
        record(DiagnosticLogLevel::debug, u"analysis.check_carried"_s, session->id,
               DiagnosticFields{{u"fromSessionID"_s, uuidText(previous->id)},
                                {u"analysis"_s, session->analysis.kind == AnalysisPhase::Kind::analyzing
                                                     ? u"analyzing"_s
                                                     : u"waiting"_s}});
        refreshPresentation(false);
        co_return;
    }

    const CorrectionCacheKey key = correctionCacheKey(*session);
    if (const std::optional<CachedCorrectionResult> cached =
            m_scheduler->cachedResult(key, AnalysisScheduler::sessionSource)) {
        record(DiagnosticLogLevel::info, u"analysis.cache_hit"_s, session->id,
               DiagnosticFields{{u"correctionCount"_s, count(cached->corrections.size())}});
        // The cache keeps corrections relative to the segment's start.
        session->replaceAnalyzedCorrections(cached->rebased(session->segmentBaseUTF16Offset).corrections);
        session->checkedText = session->sourceText;
        session->analysis = AnalysisPhase::completed();
        session->correctionCacheHit = true;
        refreshPresentation(false);
        co_return;
    }

    std::optional<Duration> editInterval;
    if (previous) {
        editInterval = std::max(Duration::zero(), m_clock.monotonic() - previous->createdAtMonotonic);
    }
    record(DiagnosticLogLevel::debug, u"analysis.schedule_decided"_s, session->id, [&] {
        const bool backoffActive = m_aiConfiguration.requestBackoff().activeRetryAfter(now).has_value();
        return DiagnosticFields{
            {u"backoffActive"_s, boolText(backoffActive)},
            {u"editIntervalMs"_s,
             editInterval ? count(std::chrono::duration_cast<std::chrono::milliseconds>(*editInterval).count())
                          : u"none"_s},
        };
    });
    const AnalysisSchedulingPolicy::Decision decision =
        AnalysisSchedulingPolicy::decision(previousText, snapshot.text, editInterval);
    const std::optional<double> editIntervalSeconds =
        editInterval ? std::optional<double>(std::chrono::duration<double>(*editInterval).count()) : std::nullopt;
    scheduleAnalysis(session, decision.delay, decision.trigger, editIntervalSeconds, now);
}

void FieldSessionCoordinator::recordSessionCreated(const FieldSession &session, bool continuesField) {
    if (!m_diagnosticLog) {
        return;
    }
    const auto metadata = [&] {
        // In the order the record is described; a field's diagnostic context, on another field,
        // adds to these and wins over an equal key.
        const std::pair<QString, QString> entries[] = {
            {u"fieldSessionID"_s, uuidText(m_fieldSessionID)},
            {u"continuesField"_s, boolText(continuesField)},
            {u"bundleIdentifier"_s, session.bundleIdentifier},
            {u"engine"_s, rawValue(session.compatibility.engine)},
            {u"processID"_s, count(session.processID)},
            {u"fieldRole"_s, session.elementRole},
            {u"fieldVersion"_s, count(session.fieldVersion)},
            {u"documentUTF16Count"_s, count(session.documentUTF16Length)},
            {u"analysisUTF16Count"_s, count(session.analysisSegment.size())},
            {u"analysisHash"_s, sha256(session.analysisSegment)},
            {u"segmentBaseUTF16Offset"_s, count(session.segmentBaseUTF16Offset)},
            {u"selection"_s, u"%1:%2"_s.arg(session.selectedRangeUTF16.location).arg(session.selectedRangeUTF16.length)},
            {u"mutationCapabilities"_s, session.mutationCapabilities.diagnosticName()},
            {u"geometryCapability"_s, rawValue(session.geometryCapability)},
            {u"retainedCorrectionCount"_s, count(session.retainedCorrections.size())},
        };
        DiagnosticFields fields;
        for (const auto &[key, value] : entries) {
            fields.insert(key, value);
        }
        if (!continuesField) {
            const QMap<QString, QString> context = session.diagnosticContext.metadata();
            for (auto it = context.cbegin(); it != context.cend(); ++it) {
                fields.insert(it.key(), it.value());
            }
        }
        return fields;
    };
    const auto content = [&] {
        DiagnosticFields fields{{u"analysisText"_s, session.analysisSegment}};
        if (!continuesField) {
            fields.insert(u"documentText"_s, session.sourceText);
            const QMap<QString, QString> context = session.diagnosticContext.fullContent();
            for (auto it = context.cbegin(); it != context.cend(); ++it) {
                fields.insert(it.key(), it.value());
            }
        }
        return fields;
    };
    record(continuesField ? DiagnosticLogLevel::debug : DiagnosticLogLevel::info, u"session.created"_s, session.id,
           metadata, std::nullopt, content);
}

} // namespace dz
