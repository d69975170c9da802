// The poll's trace in the diagnostic log: what was gated, read and decided, written only when
// its key changes or a repeat filter lets it through.
//
// The loop may pass several times a second over an unchanged field, so everything that could
// repeat on every pass is keyed: the snapshot record by its field, text hash and selection, the
// field change record by the previous read, and the gate, the failed read and the decision by
// a repeat filter each. Keys, filters and the previous read move on every pass, also without a
// log, so that a log switched on later starts from what the loop last saw. Metadata and content
// are built in closures: an unchanged field costs the key and a comparison, nothing more.
#include "Core/Session/FieldSessionCoordinator.h"

#include "DazEvizaCore/Analysis/TextEdit.h"

#include <QStringList>

namespace dz {

namespace {

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString rangeValue(const UTF16Range &range) {
    return QString::number(range.location) + QLatin1Char(':') + QString::number(range.length);
}

QString fieldKey(std::int32_t processID, std::int64_t elementIdentity) {
    return QString::number(processID) + QLatin1Char(':') + QString::number(elementIdentity);
}

// Adds the repeat filter's summary without letting it replace an entry of the event itself.
void mergeSummary(DiagnosticFields &metadata, const QMap<QString, QString> &summary) {
    for (auto it = summary.cbegin(); it != summary.cend(); ++it) {
        if (!metadata.contains(it.key())) {
            metadata.insert(it.key(), it.value());
        }
    }
}

} // namespace

void FieldSessionCoordinator::recordPollQueued(const QString &trigger, const std::optional<QString> &replacedTrigger) {
    if (!m_diagnosticLog) {
        return;
    }
    recordIn(pollSubsystem, DiagnosticLogLevel::debug, QStringLiteral("poll.queued"), std::nullopt, currentSessionID(),
             [&trigger, &replacedTrigger] {
                 return DiagnosticFields{{QStringLiteral("trigger"), trigger},
                                         {QStringLiteral("replacedTrigger"), replacedTrigger.value_or(QStringLiteral("none"))}};
             });
}

void FieldSessionCoordinator::recordPollGated(const FieldSessionMachine::Gate &gate,
                                              const FieldSessionMachine::Environment &environment,
                                              const QString &trigger) {
    // The key is the gate's values in the order of their keys, which a QMap keeps.
    DiagnosticFields values{{QStringLiteral("gate"), gateName(gate)},
                            {QStringLiteral("userSessionActive"), flag(environment.userSessionActive)},
                            {QStringLiteral("activeBundleIdentifier"), environment.activeBundleIdentifier},
                            {QStringLiteral("trusted"), flag(environment.trusted)},
                            {QStringLiteral("paused"), flag(environment.paused)},
                            {QStringLiteral("applying"), flag(environment.applying)},
                            {QStringLiteral("scrolling"), flag(environment.scrolling)},
                            {QStringLiteral("dazEvizaFrontmost"), flag(environment.dazEvizaFrontmost)},
                            {QStringLiteral("hasSession"), flag(environment.hasSession)}};
    const QString key = QStringList(values.values()).join(QLatin1Char('|'));
    const std::optional<QMap<QString, QString>> summary = m_pollGateLogFilter.admit(key, m_clock);
    if (!summary || !m_diagnosticLog) {
        return;
    }
    recordIn(pollSubsystem, DiagnosticLogLevel::debug, QStringLiteral("poll.gated"), std::nullopt, currentSessionID(),
             [this, &values, &summary, &trigger] {
                 DiagnosticFields metadata = values;
                 mergeSummary(metadata, *summary);
                 metadata.insert(QStringLiteral("trigger"), trigger);
                 metadata.insert(QStringLiteral("assistantState"), m_store.state().diagnosticName());
                 return metadata;
             });
}

void FieldSessionCoordinator::recordFieldUnavailable(const QMap<QString, QString> &failureMetadata,
                                                     const QString &trigger) {
    QStringList entries;
    entries.reserve(failureMetadata.size());
    for (auto it = failureMetadata.cbegin(); it != failureMetadata.cend(); ++it) {
        entries.append(it.key() + QLatin1Char('=') + it.value());
    }
    const std::optional<QMap<QString, QString>> summary =
        m_fieldUnavailableLogFilter.admit(entries.join(QLatin1Char(',')), m_clock);
    if (!summary || !m_diagnosticLog) {
        return;
    }
    recordIn(pollSubsystem, DiagnosticLogLevel::debug, QStringLiteral("poll.field_unavailable"), std::nullopt,
             currentSessionID(), [&failureMetadata, &summary, &trigger] {
                 DiagnosticFields metadata = failureMetadata;
                 mergeSummary(metadata, *summary);
                 metadata.insert(QStringLiteral("trigger"), trigger);
                 return metadata;
             });
}

void FieldSessionCoordinator::recordSnapshot(const FocusedFieldSnapshot &snapshot, const QString &hash,
                                             const QString &trigger) {
    const QString field = fieldKey(snapshot.processID, snapshot.elementIdentity);
    const QString key = field + QLatin1Char('|') + hash + QLatin1Char('|') + rangeValue(snapshot.selectedRange);
    if (m_lastSnapshotLogKey && *m_lastSnapshotLogKey == key) {
        return;
    }
    const bool isNewField = !m_lastSnapshotLogKey || !m_lastSnapshotLogKey->startsWith(field + QLatin1Char('|'));
    m_lastSnapshotLogKey = key;
    if (!m_diagnosticLog) {
        return;
    }
    const auto metadata = [&snapshot, &hash, &trigger, isNewField] {
        DiagnosticFields fields{
            {QStringLiteral("trigger"), trigger},
            {QStringLiteral("bundleIdentifier"), snapshot.bundleIdentifier},
            {QStringLiteral("engine"),
             snapshot.compatibility.engine == TextEngine::web ? QStringLiteral("web") : QStringLiteral("native")},
            {QStringLiteral("processID"), QString::number(snapshot.processID)},
            {QStringLiteral("elementIdentity"), QString::number(snapshot.elementIdentity)},
            {QStringLiteral("documentUTF16Count"), QString::number(snapshot.documentUTF16Length)},
            {QStringLiteral("snapshotUTF16Count"), QString::number(snapshot.text.size())},
            {QStringLiteral("snapshotHash"), hash},
            {QStringLiteral("selection"), rangeValue(snapshot.selectedRange)},
            {QStringLiteral("visibleRange"), rangeValue(snapshot.visibleRange)},
            {QStringLiteral("mutationCapabilities"), snapshot.mutationCapabilities.diagnosticName()},
            {QStringLiteral("canSetSelectedRange"), flag(snapshot.canSetSelectedRange)},
            {QStringLiteral("isNewField"), flag(isNewField)}};
        if (isNewField) {
            const QMap<QString, QString> context = snapshot.diagnosticContext.metadata();
            for (auto it = context.cbegin(); it != context.cend(); ++it) {
                fields.insert(it.key(), it.value());
            }
        }
        return fields;
    };
    const auto content = [&snapshot, isNewField] {
        DiagnosticFields fields;
        if (isNewField) {
            fields = snapshot.diagnosticContext.fullContent();
            fields.insert(QStringLiteral("documentText"), snapshot.text);
        }
        return fields;
    };
    recordIn(pollSubsystem, DiagnosticLogLevel::debug, QStringLiteral("poll.snapshot"), std::nullopt,
             currentSessionID(), metadata, content);
}

void FieldSessionCoordinator::recordFieldChange(const FocusedFieldSnapshot &snapshot, const QString &hash,
                                                const QString &trigger) {
    std::optional<ObservedField> previous = std::exchange(
        m_lastObservedField,
        ObservedField{snapshot.fieldHandle, hash, snapshot.selectedRange, snapshot.textBaseUTF16Offset, snapshot.text});
    if (!m_diagnosticLog || !previous || !previous->field.matches(snapshot.fieldHandle)) {
        return;
    }
    const bool sameHash = previous->hash == hash;
    if (sameHash && previous->selection == snapshot.selectedRange) {
        return;
    }
    const bool sameWindow = previous->baseOffset == snapshot.textBaseUTF16Offset;
    const auto metadata = [&snapshot, &hash, &trigger, &previous, sameWindow] {
        return DiagnosticFields{
            {QStringLiteral("trigger"), trigger},
            {QStringLiteral("bundleIdentifier"), snapshot.bundleIdentifier},
            {QStringLiteral("documentUTF16Count"), QString::number(snapshot.documentUTF16Length)},
            {QStringLiteral("snapshotUTF16Count"), QString::number(snapshot.text.size())},
            {QStringLiteral("previousSnapshotUTF16Count"), QString::number(previous->text.size())},
            {QStringLiteral("textBaseUTF16Offset"), QString::number(snapshot.textBaseUTF16Offset)},
            {QStringLiteral("sameWindow"), flag(sameWindow)},
            {QStringLiteral("selection"), rangeValue(snapshot.selectedRange)},
            {QStringLiteral("previousSelection"), rangeValue(previous->selection)},
            {QStringLiteral("snapshotHash"), hash}};
    };
    const auto content = [&snapshot, &previous, sameHash, sameWindow] {
        // The selection is in field offsets; the text read starts at the window's base.
        const UTF16Range local{snapshot.selectedRange.location - snapshot.textBaseUTF16Offset,
                               snapshot.selectedRange.length};
        DiagnosticFields fields = FieldDiagnosticContext::surroundings(local, snapshot.text);
        // Texts of two different windows are not two versions of one text: no edit between them.
        if (!sameHash && sameWindow) {
            const TextEdit edit = TextEditDescriptor::between(previous->text, snapshot.text);
            fields.insert(QStringLiteral("insertedText"), edit.insertedText);
            fields.insert(QStringLiteral("removedText"), edit.removedText);
            fields.insert(QStringLiteral("editRange"), rangeValue(edit.oldRangeUTF16));
        }
        return fields;
    };
    recordIn(pollSubsystem, DiagnosticLogLevel::debug,
             sameHash ? QStringLiteral("field.selection_changed") : QStringLiteral("field.value_changed"), std::nullopt,
             currentSessionID(), metadata, content);
}

void FieldSessionCoordinator::recordPollDecided(const FieldSessionMachine::FieldDecision &decision,
                                                const FieldSessionMachine::FieldReading &reading,
                                                const std::optional<FocusedFieldSnapshot> &snapshot,
                                                const FieldSessionMachine::Environment &environment,
                                                const QString &trigger, Duration pollStartedAt) {
    const QString hash = snapshot ? reading.snapshotHash : QString();
    const UTF16Range selection = snapshot ? snapshot->selectedRange : UTF16Range{};
    const bool textChanged = !m_currentSession || m_currentSession->currentSnapshotHash != hash;
    const bool selectionChanged = !m_currentSession || !snapshot || m_currentSession->selectedRangeUTF16 != selection;
    // The five decision entries, whose values (in the order of their keys) end the filter key.
    DiagnosticFields values{{QStringLiteral("decision"), decisionName(decision)},
                            {QStringLiteral("hasSnapshot"), flag(snapshot.has_value())},
                            {QStringLiteral("dictationActive"), flag(reading.isDictationActive)},
                            {QStringLiteral("textChanged"), flag(textChanged)},
                            {QStringLiteral("selectionChanged"), flag(selectionChanged)}};
    QStringList parts{hash, snapshot ? fieldKey(snapshot->processID, snapshot->elementIdentity) : QString(),
                      rangeValue(selection)};
    parts.append(values.values());
    const std::optional<QMap<QString, QString>> summary =
        m_pollDecisionLogFilter.admit(parts.join(QLatin1Char('|')), m_clock);
    if (!summary || !m_diagnosticLog) {
        return;
    }
    const auto durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.monotonic() - pollStartedAt);
    recordIn(pollSubsystem, DiagnosticLogLevel::debug, QStringLiteral("poll.decided"), std::nullopt, currentSessionID(),
             [this, &values, &summary, &trigger, &snapshot, &environment, durationMs] {
                 DiagnosticFields metadata = values;
                 mergeSummary(metadata, *summary);
                 metadata.insert(QStringLiteral("trigger"), trigger);
                 metadata.insert(QStringLiteral("assistantState"), m_store.state().diagnosticName());
                 metadata.insert(QStringLiteral("hasSession"), flag(bool(m_currentSession)));
                 metadata.insert(QStringLiteral("bundleIdentifier"),
                                 snapshot ? snapshot->bundleIdentifier : environment.activeBundleIdentifier);
                 metadata.insert(QStringLiteral("durationMs"), QString::number(durationMs.count()));
                 return metadata;
             });
}

void FieldSessionCoordinator::recordSessionReused(const QString &hash) {
    if (!m_diagnosticLog) {
        return;
    }
    recordIn(pollSubsystem, DiagnosticLogLevel::debug, QStringLiteral("poll.session_reused"), std::nullopt,
             currentSessionID(), [&hash] { return DiagnosticFields{{QStringLiteral("snapshotHash"), hash}}; });
}

void FieldSessionCoordinator::recordAnalysisSuspended(const QString &trigger) {
    if (!m_diagnosticLog) {
        return;
    }
    recordIn(QStringLiteral("transcription"), DiagnosticLogLevel::debug,
             QStringLiteral("analysis_suspended"), std::nullopt, currentSessionID(),
             [&trigger] { return DiagnosticFields{{QStringLiteral("trigger"), trigger}}; });
}

} // namespace dz
