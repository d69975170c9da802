/*
 * Keeps one onboarding flow for the host's whole life and puts a window around it on demand.
 * Presenting builds the window if there is none, on the given engine or one of the host's own, and
 * hooks its close to forget. Forget reports the closing, then parks the window until the event
 * loop turns, so it is not destroyed inside its own handler. Callbacks that may run late hold weak
 * references to what they use.
 */
#include "App/OnboardingWindowHost.h"

#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/Common/SeriousModeHost.h"
#include "Features/Onboarding/OnboardingViews.h"
#include "Platform/AccessibilityAPI.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace dz {

OnboardingWindowHost::OnboardingWindowHost(Dependencies dependencies) : m_dependencies(std::move(dependencies)) {
    // Held weakly so that the flow does not keep the accessibility service alive; once the service
    // is gone the trust check answers false.
    std::weak_ptr<const AccessibilityAPI> accessibility = m_dependencies.platform.accessibility;
    m_flow = std::make_shared<OnboardingFlow>(OnboardingFlow::Dependencies{
        .clock = m_dependencies.clock,
        .preferences = m_dependencies.preferences,
        .isSignedIn = [store = QPointer(&m_dependencies.subscription)] { return store && store->isSignedIn(); },
        .log = m_dependencies.log,
        .trustCheck =
            [accessibility] {
                const auto shared = accessibility.lock();
                return shared && shared->isProcessTrusted();
            },
        .completeOnboarding = m_dependencies.completeOnboarding,
    });
}

OnboardingWindowHost::~OnboardingWindowHost() {
    *m_alive = false;
    // The windows go first, while the flow they were given and the engine they were built on still
    // exist.
    m_window.reset();
    m_closed.reset();
    // Pending moves end here: the stores they hold go with the app shell.
    m_flow.reset();
}

QQmlEngine &OnboardingWindowHost::engine() {
    if (m_dependencies.engine) {
        return *m_dependencies.engine;
    }
    // Made once and reused by later windows. The environment comes first because the engine's
    // setup takes a pointer to it, and it is declared before the engine so that it is destroyed
    // after it.
    if (!m_ownEngine) {
        m_environment = std::make_unique<ZuvEnvironment>(m_dependencies.platform.appearance.get(), m_dependencies.clock);
        m_environment->setWebAuthenticationSession(m_dependencies.webAuthentication);
        m_ownEngine = std::make_unique<QQmlEngine>();
        setUpZuvEngine(*m_ownEngine, m_environment.get());
        setUpCommonEngine(*m_ownEngine, m_dependencies.platform.applicationIcons);
    }
    return *m_ownEngine;
}

PracticeChecker::Dependencies OnboardingWindowHost::practiceDependencies() const {
    // Read now and copied into the check below, so a changed setting reaches only dependencies
    // built after the change.
    const double timeout = double(m_dependencies.configuration.configuration().requestTimeoutSeconds);
    return PracticeChecker::Dependencies{
        .clock = m_dependencies.clock,
        .isSignedIn = [store = QPointer(&m_dependencies.subscription)] { return store && store->isSignedIn(); },
        .locale = localeIdentifier(QLocale::system()),
        .check = [client = QPointer(&m_dependencies.client), timeout](CorrectionRequest request, bool demo,
                                                                     CancellationToken token)
            -> QCoro::Task<PracticeChecker::Result> {
            // A client destroyed in the meantime gives the cancelled result instead of a request.
            // Demo checks use their own fixed timeout, the others the configured one.
            if (!client) {
                co_return co_await PracticeChecker::cancelledCheck();
            }
            if (demo) {
                co_return co_await client->demoCorrections(std::move(request), PracticeChecker::demoTimeoutSeconds, token);
            }
            co_return co_await client->corrections(std::move(request), timeout, false, token);
        },
        .log = m_dependencies.log,
        .explanationLanguage = readerLanguage(),
    };
}

void OnboardingWindowHost::record(const QString &name) const {
    // With onClosed set the registry does the logging, and an entry from here would be a second
    // one for the same event.
    if (m_dependencies.log && !onClosed) {
        m_dependencies.log->record(DiagnosticLogLevel::info, u"app"_s, name, std::nullopt, std::nullopt, std::nullopt,
                                   DiagnosticFields{{u"window"_s, u"onboarding"_s}});
    }
}

void OnboardingWindowHost::present() {
    // Windows need a QGuiApplication; under a plain QCoreApplication, or with no application at
    // all, the cast gives null and nothing is presented.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        return;
    }
    if (!m_window) {
        registerOnboardingViews();
        m_window = std::make_unique<OnboardingWindow>(
            engine(), OnboardingWindow::Dependencies{
                          .flow = m_flow,
                          .monitor = makePermissionMonitor(m_dependencies.clock, m_dependencies.platform.accessibility),
                          .shell = m_dependencies.shell,
                          .store = &m_dependencies.subscription,
                          .practice = [this] { return practiceDependencies(); },
                      });
        // The handler runs inside the window's own close: it is dropped on the next loop turn.
        m_window->onClose = [this, alive = std::weak_ptr<bool>(m_alive)] {
            // The lock fails once the host is destroyed, and then `this` must not be touched.
            if (alive.lock()) {
                forget();
            }
        };
        record(u"window.opened"_s);
    }
    m_window->show();
    // A flow with nothing left to show (onboarding complete, access granted) closes its window
    // while it is being shown; the host has already let it go.
    if (!m_window) {
        return;
    }
    if (QQuickWindow *window = m_window->controller().window()) {
        window->raise();
        window->requestActivate();
    }
}

void OnboardingWindowHost::close() {
    if (m_window) {
        m_window->close();
    }
}

void OnboardingWindowHost::forget() {
    record(u"window.closed"_s);
    if (!m_window) {
        return;
    }
    // Called while m_window is still set, so isOpen() is true inside the callback and turns false
    // only with the move below.
    if (onClosed) {
        onClosed();
    }
    // From here on present() builds a new window, even while the closed one still waits for the
    // timer.
    m_closed = std::move(m_window);
    QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(m_alive)] {
        if (alive.lock()) {
            m_closed.reset();
        }
    });
}

} // namespace dz
