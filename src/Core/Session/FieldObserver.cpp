#include "Core/Session/FieldObserver.h"

#include <QCoro/QCoroTask>
#include <QPointer>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

const QString kSubsystem = u"accessibility"_s;

QString boolText(bool value) { return value ? u"true"_s : u"false"_s; }

Duration seconds(double value) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

// The input monitor's reading: the only idle time whose end the monitor can announce.
struct InputIdleTime {
    InputMonitor *input;
    double operator()() const { return input->secondsSinceLastInputEvent(); }
};

} // namespace

FieldObserver::FieldObserver(Dependencies dependencies, QObject *parent)
    : QObject(parent),
      m_accessibility(dependencies.accessibility),
      m_log(std::move(dependencies.diagnosticLog)),
      m_clock(dependencies.clock),
      m_workspace(dependencies.workspace),
      m_input(dependencies.input) {
    idleSeconds = InputIdleTime{&m_input};
}

FieldObserver::~FieldObserver() {
    // Registrations die with their handlers' weak guard; the waits must end before the object.
    cancel(m_watchdog);
    cancel(m_nap);
    if (m_userActivityMonitor) {
        m_input.removeMonitor(*m_userActivityMonitor);
    }
    cancel(m_coalescedPoll);
    cancel(m_scrollEnd);
    for (const auto token : m_workspaceObservers) {
        m_workspace.removeObserver(token);
    }
    if (m_scrollMonitor) {
        m_input.removeMonitor(*m_scrollMonitor);
    }
}

void FieldObserver::cancel(std::optional<CancellationSource> &task) {
    if (task) {
        // Moved out first: a wait that resumes inside cancel() may already look at the field.
        CancellationSource source = std::move(*task);
        task.reset();
        source.cancel();
    }
}

double FieldObserver::watchdogInterval(bool observingField, double idle) {
    const double base = observingField ? watchdogBaseWithField : watchdogBaseWithoutField;
    if (idle <= base) {
        return base;
    }
    return std::min(std::max(idle * 0.5, base), watchdogLongestInterval);
}

void FieldObserver::start() {
    stop();

    QPointer<FieldObserver> guard(this);
    m_scrollMonitor = m_input.addGlobalScrollWheelMonitor([guard] {
        if (guard) {
            guard->scrollDidBegin();
        }
    });

    m_watchdog.emplace();
    [](FieldObserver *self, Clock &clock, CancellationToken token) -> QCoro::Task<> {
        // The tick's callback may stop, restart or destroy the observer: the token, which each
        // of those cancels, is asked before `self` is touched again. Stopping also cuts the nap.
        while (!token.isCancelled()) {
            const Duration napStart = clock.monotonic();
            const Duration length = self->beginNap(self->watchdogNap());
            auto waiting = clock.sleep(length, self->m_nap->token());
            const SleepResult slept = co_await waiting;
            if (token.isCancelled()) {
                co_return;
            }
            self->endNap();
            if (slept == SleepResult::cancelled) {
                // The user is back: the tick comes when the plain rhythm would have had it.
                const Duration intoNap = clock.monotonic() - napStart;
                const Duration toTick = (watchdogPeriod - intoNap % watchdogPeriod) % watchdogPeriod;
                if (toTick > Duration::zero()) {
                    auto ticking = clock.sleep(toTick, token);
                    co_await ticking;
                    if (token.isCancelled()) {
                        co_return;
                    }
                }
            }
            self->watchdogTick();
        }
    }(this, m_clock, m_watchdog->token());

    const std::pair<Workspace::Notification, QString> registrations[] = {
        {Workspace::Notification::applicationActivated, u"application_activated"_s},
        {Workspace::Notification::activeSpaceChanged, u"space_changed"_s},
    };
    for (const auto &[notification, trigger] : registrations) {
        m_workspaceObservers.push_back(m_workspace.addObserver(notification, [guard, trigger = trigger] {
            if (guard) {
                guard->requestCoalescedPoll(trigger);
            }
        }));
    }

    log(DiagnosticLogLevel::info, u"observer.started"_s,
        {{u"scrollMonitorInstalled"_s, boolText(m_scrollMonitor.has_value())},
         {u"watchdogIntervalSeconds"_s, u"0.25"_s}});
}

void FieldObserver::stop() {
    if (m_watchdog) {
        log(DiagnosticLogLevel::info, u"observer.stopped"_s, {{u"wasObservingField"_s, boolText(m_observedField.has_value())}});
    }
    cancel(m_watchdog);
    cancel(m_nap);
    endNap();
    m_lastTick.reset();
    m_lastPollRequestedAt.reset();
    for (const auto token : std::exchange(m_workspaceObservers, {})) {
        m_workspace.removeObserver(token);
    }
    cancel(m_coalescedPoll);
    if (m_scrollMonitor) {
        m_input.removeMonitor(*std::exchange(m_scrollMonitor, std::nullopt));
    }
    cancel(m_scrollEnd);
    m_isScrolling = false;
    stopObservingField();
}

void FieldObserver::observe(const FocusedFieldSnapshot &snapshot) {
    if (m_observedField && *m_observedField == snapshot.fieldHandle) {
        return;
    }
    log(DiagnosticLogLevel::debug, u"observer.field_changed"_s,
        {{u"bundleIdentifier"_s, snapshot.bundleIdentifier},
         {u"processID"_s, QString::number(snapshot.processID)},
         {u"elementIdentity"_s, QString::number(snapshot.elementIdentity)},
         {u"hadField"_s, boolText(m_observedField.has_value())}});
    m_observedField = snapshot.fieldHandle;

    QPointer<FieldObserver> guard(this);
    AXObservationBox::Handler handler = [guard](AccessibilityEvent event) {
        if (guard) {
            guard->handle(event);
        }
    };
    m_accessibility.actor().post([service = &m_accessibility, processID = snapshot.processID,
                                  element = snapshot.element, handler = std::move(handler)]() mutable {
        service->startObserving(processID, element, std::move(handler));
    });
}

void FieldObserver::stopObservingField() {
    if (!m_observedField) {
        return;
    }
    log(DiagnosticLogLevel::debug, u"observer.field_released"_s,
        {{u"processID"_s, QString::number(m_observedField->processID)},
         {u"elementIdentity"_s, QString::number(m_observedField->elementIdentity)}});
    m_observedField.reset();
    m_accessibility.actor().post([service = &m_accessibility] { service->stopObserving(); });
}

void FieldObserver::handle(AccessibilityEvent event) {
    log(DiagnosticLogLevel::debug, u"event.received"_s, {{u"event"_s, diagnosticName(event)}});
    if (event == AccessibilityEvent::geometryChanged) {
        if (geometryChanged) {
            geometryChanged();
        }
        return;
    }
    requestCoalescedPoll(u"accessibility_"_s + diagnosticName(event));
}

void FieldObserver::requestCoalescedPoll(const QString &trigger) {
    cancel(m_coalescedPoll);
    m_coalescedPoll.emplace();
    [](FieldObserver *self, QString trigger, CancellationToken token) -> QCoro::Task<> {
        auto waiting = self->m_clock.sleep(coalescingDelay, token);
        co_await waiting;
        if (token.isCancelled()) {
            co_return;
        }
        self->m_coalescedPoll.reset();
        self->m_lastPollRequestedAt = self->m_clock.monotonic();
        if (self->pollRequested) {
            self->pollRequested(trigger);
        }
    }(this, trigger, m_coalescedPoll->token());
}

FieldObserver::WatchdogNap FieldObserver::watchdogNap() {
    const std::optional<TickFacts> tick = std::exchange(m_lastTick, std::nullopt);
    // Only the input monitor's idle time has an announced end; a replaced reading, a poll on
    // its way or no poll yet keep the plain rhythm.
    if (m_coalescedPoll || !m_lastPollRequestedAt || !idleSeconds.target<InputIdleTime>()) {
        return {};
    }
    const double period = std::chrono::duration<double>(watchdogPeriod).count();
    // The smaller base: the field may come or go during the nap, which then ends early at worst.
    const double base = std::min(watchdogBaseWithField, watchdogBaseWithoutField);
    const Duration now = m_clock.monotonic();
    const double elapsed = std::chrono::duration<double>(now - *m_lastPollRequestedAt).count();
    double wait = 0;
    bool endsOnInput = false;
    const bool afterPoll = tick && tick->polled;
    if (elapsed < base && !afterPoll) {
        // Nothing is due before the base, whatever the user does; the idle time is not asked
        // (a round trip to the display server) between the keystrokes' polls.
        wait = base - elapsed;
    } else if (elapsed < watchdogLongestInterval) {
        // While the user stays away the idle time grows with the elapsed time: a poll falls due
        // once the elapsed time reaches the idle time's excess over it (half the idle time
        // then), not before the base, at the longest interval at the latest; sooner only if the
        // user comes back, which matters only for a nap reaching past the base. Planned right
        // after a poll, the nap reaches the next one without a look in between.
        // The tick's reading is a little older, so at most a little short of the idle time
        // now: the nap may end early, never late.
        const double idle = tick && tick->idle ? *tick->idle : idleSeconds();
        wait = std::min(std::max(base, idle - elapsed), watchdogLongestInterval) - elapsed;
        endsOnInput = idle - elapsed > base;
    }
    if (wait <= period) {
        return {};
    }
    const auto periods = static_cast<Duration::rep>(std::ceil(wait / period - 1e-9));
    return {watchdogPeriod * periods, endsOnInput};
}

Duration FieldObserver::beginNap(const WatchdogNap &nap) {
    m_nap.emplace();
    if (!nap.endsOnInput) {
        return nap.length;
    }
    QPointer<FieldObserver> guard(this);
    m_userActivityMonitor = m_input.addUserActivityMonitor([guard] {
        if (guard) {
            guard->m_userActivityMonitor.reset();
            // Resumes the watchdog; nothing of the observer is touched after it.
            cancel(guard->m_nap);
        }
    });
    // Without word of the user's return the watchdog has to look at every period.
    return m_userActivityMonitor ? nap.length : watchdogPeriod;
}

void FieldObserver::endNap() {
    m_nap.reset();
    if (m_userActivityMonitor) {
        m_input.removeMonitor(*std::exchange(m_userActivityMonitor, std::nullopt));
    }
}

void FieldObserver::watchdogTick() {
    TickFacts &facts = m_lastTick.emplace();
    if (m_coalescedPoll) {
        return;
    }
    const Duration now = m_clock.monotonic();
    if (m_lastPollRequestedAt) {
        // The idle time (a round trip to the display server on a desktop) matters only between
        // the shortest and the longest interval: before the one nothing is due, after the other
        // everything is.
        const bool observing = m_observedField.has_value();
        const Duration elapsed = now - *m_lastPollRequestedAt;
        if (elapsed < seconds(watchdogInterval(observing, 0.0))) {
            return;
        }
        if (elapsed < seconds(watchdogLongestInterval)) {
            const double idle = idleSeconds ? idleSeconds() : 0.0;
            facts.idle = idle;
            if (elapsed < seconds(watchdogInterval(observing, idle))) {
                return;
            }
        }
    }
    m_lastPollRequestedAt = now;
    facts.polled = true;
    if (pollRequested) {
        pollRequested(u"watchdog"_s);
    }
}

void FieldObserver::scrollDidBegin() {
    if (!m_isScrolling) {
        m_isScrolling = true;
        log(DiagnosticLogLevel::debug, u"scroll.started"_s);
        if (scrollingChanged) {
            scrollingChanged(true);
        }
    }
    const Duration now = m_clock.monotonic();
    if (!m_lastScrollTickAt || now - *m_lastScrollTickAt >= scrollTickSpacing) {
        m_lastScrollTickAt = now;
        if (scrolled) {
            scrolled();
        }
    }
    cancel(m_scrollEnd);
    m_scrollEnd.emplace();
    [](FieldObserver *self, CancellationToken token) -> QCoro::Task<> {
        auto waiting = self->m_clock.sleep(scrollEndDelay, token);
        co_await waiting;
        if (token.isCancelled()) {
            co_return;
        }
        self->m_scrollEnd.reset();
        self->m_isScrolling = false;
        self->log(DiagnosticLogLevel::debug, u"scroll.ended"_s);
        if (self->scrollingChanged) {
            self->scrollingChanged(false);
        }
    }(this, m_scrollEnd->token());
}

void FieldObserver::log(DiagnosticLogLevel level, const QString &name, QMap<QString, QString> metadata) {
    if (!m_log) {
        return;
    }
    m_log->record(level, kSubsystem, name, std::nullopt, std::nullopt, std::nullopt,
                  DiagnosticFields(std::move(metadata)));
}

} // namespace dz
