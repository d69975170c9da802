// The check of the target field before a run asks for anything: the field is read once more in
// the other application (on the accessibility executor, under one read budget), and the run goes
// on only into a field that holds none of the user's text; what the field shows is recorded.
#include "Core/Transcription/LiveTranscriptionController.h"

#include "DazEvizaServices/Transcription/TranscriptionTexts.h"
#include "DazEvizaCore/Transcription/TranscriptCharacters.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

QCoro::Task<bool> LiveTranscriptionController::prepareField(std::shared_ptr<FieldSession> session,
                                                            CancellationToken cancellation) {
    const CancellationToken alive = m_lifetime.token();
    AccessibilityService &accessibility = m_accessibility;
    const AXElement element = session->element;
    const AppCompatibility compatibility = session->compatibility;

    struct FieldReads {
        // The field's text when it holds the user's own (not blank, not a placeholder).
        std::optional<QString> actualText;
        // The raw value: "AXValue", else the empty text when the field reports no characters.
        std::optional<QString> value;
    };
    // Both reads in one job under one budget: the budget's time is the field's own, never spent
    // waiting in the executor's queue behind other work between the two reads.
    auto readField = [&accessibility, element, compatibility] {
        FieldReads reads;
        accessibility.pollingBudget = accessibility.makePollingBudget();
        reads.actualText = accessibility.currentActualText(element, compatibility);
        reads.value = accessibility.copyString(element, u"AXValue"_s);
        if (!reads.value && accessibility.copyInt(element, u"AXNumberOfCharacters"_s) == 0) {
            reads.value = QString();
        }
        accessibility.pollingBudget.reset();
        return reads;
    };
    const auto reads = co_await m_actor.run(std::move(readField));
    if (alive.isCancelled()) {
        co_return false;
    }

    // Stopped, cancelled or replaced during the reads: nothing to say.
    if (cancellation.isCancelled() || m_status.kind != LiveTranscriptionStatus::Kind::requesting ||
        targetSession != session) {
        co_return false;
    }

    // An executor that went away read nothing.
    const std::optional<QString> actualText = reads ? reads->actualText : std::nullopt;
    const std::optional<QString> value = reads ? reads->value : std::nullopt;
    if (actualText) {
        record(DiagnosticLogLevel::warning, u"start.rejected"_s, session->id,
               {{u"reason"_s, u"field_contains_actual_text"_s}});
        fail(TranscriptionTexts::fieldHoldsText(), runID, DiagnosticLogLevel::error);
        co_return false;
    }
    if (!value) {
        record(DiagnosticLogLevel::warning, u"start.rejected"_s, session->id,
               {{u"reason"_s, u"field_text_unavailable"_s}});
        fail(TranscriptionTexts::fieldUnavailable(), runID, DiagnosticLogLevel::error);
        co_return false;
    }

    initialFieldText = *value;
    initialFieldUsesPlaceholder = transcript::isBlank(session->sourceText) && !transcript::isBlank(*value);
    renderedFieldText = *value;
    record(DiagnosticLogLevel::info, u"field.prepared"_s, session->id,
           {{u"usesPlaceholder"_s, initialFieldUsesPlaceholder ? u"true"_s : u"false"_s}},
           {{u"initialFieldText"_s, *value}});
    co_return true;
}

} // namespace dz
