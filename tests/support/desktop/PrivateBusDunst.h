// A session bus of a test's own (it starts nothing by itself, so "no server" can be shown) and
// dunst on the fixture's display on that bus, with notifications that stay until acted on;
// `dunstctl` plays the user.
//
//   dz::test::PrivateBus bus(u"dz-notifications"_s);
//   dz::test::Dunst dunst(bus);
//   if (!bus.start() || !dunst.start()) return 1;
//   dunst.control({u"action"_s, u"0"_s});   // the default action of the newest notification
#pragma once

#include "Platform/Linux/FreedesktopNotificationCenter.h"
#include "support/desktop/TestDesktop.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace dz::test {

using namespace Qt::StringLiterals;

// A session bus of the test's own that starts nothing by itself.
class PrivateBus {
public:
    explicit PrivateBus(QString name) : m_name(std::move(name)) {}
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(m_name);
        m_daemon.terminate();
        m_daemon.waitForFinished(3000);
    }

    bool start() {
        const QString config = m_dir.path() + u"/bus.conf"_s;
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                   "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>session</type><listen>unix:dir=" +
                   m_dir.path().toUtf8() +
                   "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                   "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
        file.close();
        m_daemon.start(u"dbus-daemon"_s, {u"--config-file="_s + config, u"--nofork"_s, u"--print-address"_s});
        if (!m_daemon.waitForStarted(5000) || !m_daemon.waitForReadyRead(5000)) {
            return false;
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return bus().isConnected();
    }
    [[nodiscard]] QString address() const { return m_address; }
    [[nodiscard]] QDBusConnection bus() const { return QDBusConnection::connectToBus(m_address, m_name); }
    [[nodiscard]] QProcessEnvironment environment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_address);
        return environment;
    }

private:
    QString m_name;
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
};

// dunst on the fixture's display and the given bus, with notifications that stay until acted on.
class Dunst {
public:
    explicit Dunst(const PrivateBus &bus) : m_bus(bus) {}
    ~Dunst() { stop(); }

    bool start() {
        const QString config = m_dir.path() + u"/dunstrc"_s;
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)) {
            return false;
        }
        // Full markup: dunst then announces "body-markup", and the center escapes the body.
        file.write("[global]\n    follow = none\n    idle_threshold = 0\n    show_indicators = no\n    markup = full\n"
                   "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n[urgency_critical]\n    timeout = 0\n");
        file.close();
        m_process.setProcessEnvironment(m_bus.environment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(u"dunst"_s, {u"-config"_s, config});
        if (!m_process.waitForStarted(5000)) {
            return false;
        }
        return test::settleUntil([this] { return owned(); }, 10000);
    }
    void stop() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
        test::settleUntil([this] { return !owned(); }, 5000);
    }
    // dunstctl with the given arguments; whether it exited 0.
    bool control(const QStringList &arguments) const {
        QProcess dunstctl;
        dunstctl.setProcessEnvironment(m_bus.environment());
        dunstctl.start(u"dunstctl"_s, arguments);
        return dunstctl.waitForFinished(5000) && dunstctl.exitStatus() == QProcess::NormalExit && dunstctl.exitCode() == 0;
    }

private:
    [[nodiscard]] bool owned() const {
        return m_bus.bus().interface()->isServiceRegistered(FreedesktopNotificationCenter::service).value();
    }
    const PrivateBus &m_bus;
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace dz::test
