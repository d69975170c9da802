// A private Secret Service for tests of the real secret store: a session bus of its own
// (dbus-run-session) with GNOME Keyring's secrets component on it, its login keyring created
// and unlocked under the test's own HOME and XDG_RUNTIME_DIR (set by the test main). The
// process's session bus address then points at it.
//
//   dz::test::SecretServiceSession session;
//   if (!session.start()) QSKIP(qPrintable(session.failure()));
//
// Ends the bus (and with it the keyring daemon) when destroyed. Use one per process: the
// Secret Service client library keeps its first connection. `TimedSecretStore` wraps a store
// and notes how long each call took, for the test to print.
#pragma once

#include "Platform/SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <unistd.h>

#include <algorithm>
#include <memory>

namespace dz::test {

class SecretServiceSession {
public:
    SecretServiceSession() = default;
    SecretServiceSession(const SecretServiceSession &) = delete;
    SecretServiceSession &operator=(const SecretServiceSession &) = delete;
    ~SecretServiceSession() { stop(); }

    // `withKeyring` false: a bare bus, for a test to put its own service on.
    bool start(bool withKeyring = true) {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-run-session")).isEmpty()) {
            return fail(QStringLiteral("dbus-run-session is not installed (package dbus)"));
        }
        if (withKeyring && QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
            return fail(QStringLiteral("gnome-keyring-daemon is not installed (package gnome-keyring)"));
        }
        // The shell prints the bus address, starts the keyring unlocked, says so, and then
        // holds the bus open until its input closes.
        const QString script = withKeyring ? QStringLiteral(
                                                 "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; "
                                                 "printf 'test-login-password' | gnome-keyring-daemon --unlock "
                                                 "--components=secrets >/dev/null 2>&1 || exit 3; "
                                                 "echo ready; exec cat >/dev/null")
                                           : QStringLiteral("printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; "
                                                            "echo ready; exec cat >/dev/null");
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // A session of its own: signals meant for the bus and the keyring daemon (or sent to
        // their process group) stay away from the test runner, and the runner's stay away
        // from them.
        m_process.setChildProcessModifier([] { ::setsid(); });
        m_process.start(QStringLiteral("dbus-run-session"),
                        {QStringLiteral("--"), QStringLiteral("sh"), QStringLiteral("-c"), script});
        if (!m_process.waitForStarted(10000)) {
            return fail(QStringLiteral("dbus-run-session did not start"));
        }
        QElapsedTimer started;
        started.start();
        const QByteArray address = readLine();
        if (address.isEmpty() || readLine() != "ready") {
            return fail(QStringLiteral("the private bus or the keyring did not start: ") +
                        QString::fromLocal8Bit(m_process.readAllStandardError()));
        }
        m_address = QString::fromUtf8(address);
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        if (withKeyring && !waitForName(QStringLiteral("org.freedesktop.secrets"))) {
            return fail(QStringLiteral("the keyring did not take org.freedesktop.secrets"));
        }
        m_startMs = started.elapsed();
        return true;
    }

    [[nodiscard]] QString failure() const { return m_failure; }
    [[nodiscard]] QString address() const { return m_address; }
    [[nodiscard]] qint64 startMs() const { return m_startMs; }

    void stop() {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    bool fail(QString why) {
        m_failure = std::move(why);
        stop();
        return false;
    }

    QByteArray readLine() {
        const QDeadlineTimer deadline(15000);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || m_process.state() == QProcess::NotRunning ||
                !m_process.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
                if (!m_process.canReadLine()) {
                    return {};
                }
            }
        }
        return m_process.readLine().trimmed();
    }

    // Startup of an outside daemon, not a timer of the system: polled for at most 10 s.
    bool waitForName(const QString &name) {
        QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("dz-secret-service-probe"));
        const QDeadlineTimer deadline(10000);
        bool found = false;
        while (!deadline.hasExpired()) {
            if (bus.isConnected() && bus.interface()->isServiceRegistered(name).value()) {
                found = true;
                break;
            }
            QThread::msleep(20);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("dz-secret-service-probe"));
        return found;
    }

    QProcess m_process;
    QString m_failure;
    QString m_address;
    qint64 m_startMs = 0;
};

// Passes every call on and notes its real duration per operation.
class TimedSecretStore final : public SecretStore {
public:
    explicit TimedSecretStore(std::shared_ptr<SecretStore> inner) : m_inner(std::move(inner)) {}

    QCoro::Task<SecretCopyResult> copyMatching(SecretItemQuery query) override {
        QElapsedTimer timer;
        timer.start();
        auto result = co_await m_inner->copyMatching(std::move(query));
        note(QStringLiteral("copyMatching"), timer);
        co_return result;
    }
    QCoro::Task<SecretStatusCode> update(SecretItemQuery query, SecretItemAttributes attributes) override {
        QElapsedTimer timer;
        timer.start();
        const auto status = co_await m_inner->update(std::move(query), std::move(attributes));
        note(QStringLiteral("update"), timer);
        co_return status;
    }
    QCoro::Task<SecretStatusCode> add(SecretItemQuery query, SecretItemAttributes attributes) override {
        QElapsedTimer timer;
        timer.start();
        const auto status = co_await m_inner->add(std::move(query), std::move(attributes));
        note(QStringLiteral("add"), timer);
        co_return status;
    }
    QCoro::Task<SecretStatusCode> deleteItem(SecretItemQuery query) override {
        QElapsedTimer timer;
        timer.start();
        const auto status = co_await m_inner->deleteItem(std::move(query));
        note(QStringLiteral("delete"), timer);
        co_return status;
    }

    // "copyMatching: 40 calls, median 3.1 ms, max 9.0 ms; ..."
    [[nodiscard]] QString summary() const {
        QStringList parts;
        for (auto it = m_durations.cbegin(); it != m_durations.cend(); ++it) {
            QList<double> sorted = it.value();
            std::sort(sorted.begin(), sorted.end());
            parts << QStringLiteral("%1: %2 calls, median %3 ms, max %4 ms")
                         .arg(it.key())
                         .arg(sorted.size())
                         .arg(sorted[sorted.size() / 2], 0, 'f', 1)
                         .arg(sorted.last(), 0, 'f', 1);
        }
        return parts.join(QStringLiteral("; "));
    }

private:
    void note(const QString &operation, const QElapsedTimer &timer) {
        m_durations[operation].append(double(timer.nsecsElapsed()) / 1e6);
    }

    std::shared_ptr<SecretStore> m_inner;
    QMap<QString, QList<double>> m_durations;
};

} // namespace dz::test
