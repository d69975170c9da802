/*
 * Turns two signals of the app store, corrections and state, into timed lines for a print
 * callback. Each handler builds its text, compares it with the last one it built and passes it to
 * say() when the two differ. The runtime is held by reference and has to outlive the object.
 */
#include "App/Demo/CheckTranscript.h"

#include <QStringList>

namespace dz {

QString describeCorrections(const QList<Correction> &corrections) {
    QStringList pairs;
    for (const auto &correction : corrections) {
        pairs.append(correction.original + QStringLiteral(" → ") + correction.replacement);
    }
    return pairs.join(QStringLiteral(", "));
}

CheckTranscript::CheckTranscript(AppRuntime &runtime, Print print, QObject *parent)
    : QObject(parent), m_runtime(runtime), m_print(std::move(print)) {
    m_startedAt = m_runtime.clock().monotonic();
    AppStore &store = m_runtime.store();
    connect(&store, &AppStore::correctionsChanged, this, [this, &store] {
        const auto &corrections = store.corrections();
        // One line per list the checks bring; the empty list before the first check says nothing.
        const QString text =
            corrections.isEmpty()
                ? QStringLiteral("no corrections in %1").arg(applicationName())
                : QStringLiteral("%1 %2 in %3: %4")
                      .arg(corrections.size())
                      .arg(corrections.size() == 1 ? QStringLiteral("correction") : QStringLiteral("corrections"),
                           applicationName(), describeCorrections(corrections));
        // The text is stored even when nothing is said, so a first empty list stays silent while
        // an empty list after "1 correction in …" is printed.
        if (m_lastCorrections != text && !(corrections.isEmpty() && !m_lastCorrections)) {
            say(text);
        }
        m_lastCorrections = text;
    });
    connect(&store, &AppStore::stateChanged, this, [this, &store] {
        const QString text = store.state().diagnosticName();
        if (m_lastState != text) {
            m_lastState = text;
            say(QStringLiteral("state: ") + text);
        }
    });
}

QString CheckTranscript::applicationName() const {
    const auto &session = m_runtime.coordinator().currentSession();
    const auto &active = m_runtime.applicationMonitor().activeApplication();
    if (session) {
        // The monitor may already name another application than the field session's, so its name
        // counts only when the process numbers agree.
        if (active && active->processIdentifier == session->processID && active->localizedName &&
            !active->localizedName->isEmpty()) {
            return *active->localizedName;
        }
        if (!session->bundleIdentifier.isEmpty()) {
            return session->bundleIdentifier;
        }
        return QStringLiteral("process %1").arg(session->processID);
    }
    if (active && active->localizedName && !active->localizedName->isEmpty()) {
        return *active->localizedName;
    }
    return QStringLiteral("the focused application");
}

void CheckTranscript::say(const QString &text) {
    const double seconds = std::chrono::duration<double>(m_runtime.clock().monotonic() - m_startedAt).count();
    // Only the number goes through asprintf, 12.408 s giving "+12.41 s "; a percent sign in the
    // text is printed as it stands.
    m_print(QString::asprintf("+%.2f s ", seconds) + text);
}

} // namespace dz
