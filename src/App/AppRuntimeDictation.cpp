// The composition root's share of dictation: the run controller's outside world (the token mint
// and release on the transcription's own network manager, the AI gateway's socket), the
// platform's microphone, and the clock of the control's error dismissal.
#include "App/AppRuntime.h"

#include "Core/Transcription/TranscriptionGatewayConnection.h"
#include "DazEvizaServices/DazEvizaEndpoints.h"
#include "DazEvizaServices/Network/ServiceNetwork.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

void AppRuntime::wireDictation(const Options &options) {
    // Its own manager: the transcription's requests share no cache, cookies or connections
    // with the correction clients.
    m_transcriptionNetwork = makeServiceNetworkManager();
    m_transcriptionHttp = std::make_unique<QNetworkHttpTransport>(*m_transcriptionNetwork, m_clock);
    m_transcriptionTransport = std::make_unique<TranscriptionTransport>(
        TranscriptionTransport{*m_transcriptionHttp, *m_credentials,
                               options.transcriptionGatewayURL.value_or(DazEvizaEndpoints::transcriptionGateway())});
    // A start still reading the session token when the root goes sends nothing after it.
    TranscriptionGateway gateway =
        makeTranscriptionGateway(*m_transcriptionTransport, m_diagnosticLog, m_clock, m_lifetime.token());
    if (options.transcriptionBaseURL) {
        const QUrl base = *options.transcriptionBaseURL;
        const auto mint = gateway.mint;
        const auto release = gateway.release;
        gateway.mint = [mint, base](QUrl, QString model) { return mint(base, std::move(model)); };
        gateway.release = [release, base](QUuid id, qint64 seconds, QUrl) { return release(id, seconds, base); };
    }
    m_transcription->gateway = std::move(gateway);
    m_transcription->microphone = m_platform.microphone.get();
    m_transcription->microphoneAccess = m_platform.microphoneAuthorization.get();
    m_dictation.clock = &m_clock;
}

void AppRuntime::startDictation(const std::shared_ptr<FieldSession> &session) {
    if (!session) {
        return;
    }
    if (!m_aiConfiguration->isSignedIn()) {
        m_diagnosticLog->record(DiagnosticLogLevel::info, u"transcription"_s, u"start.blocked"_s, std::nullopt,
                                session->id, std::nullopt,
                                {{u"reason"_s, u"signed_out"_s},
                                 {u"accessState"_s, QString(rawValue(m_subscription->accessState()))}});
    }
    // Signed out, the run controller refuses the start itself: its error puts the sign-in
    // message on the control, so the press does not go unanswered.
    m_transcription->start(session);
}

} // namespace dz
