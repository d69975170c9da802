// The headless desktop of the tests, for benchmarks that need the real desktop backend:
//
//   tests/support/desktop-fixture.sh start /tmp/dz-desk /tmp/dz-desk/ready.sh
//   DZ_DESKTOP_READY_FILE=/tmp/dz-desk/ready.sh build/bench/bench_<name>
//   tests/support/desktop-fixture.sh stop /tmp/dz-desk /tmp/dz-desk/ready.sh
//
// Without it those benchmarks skip (useDesktop() of BenchMain.h).
#pragma once

#include "BenchMain.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cstdint>

namespace dz::bench {

// The GTK test window showing `text` in its text view, focused.
class GtkWindow {
public:
    explicit GtkWindow(const QString &text) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("GTK_THEME"), QStringLiteral("Adwaita"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(DZ_SOURCE_DIR "/tests/support/desktop/gtk_window.py")});
        m_process.waitForStarted(5000);
        const QByteArray line = command(QJsonObject{{QStringLiteral("show"), QStringLiteral("view")}, {QStringLiteral("text"), text}});
        if (line.startsWith("ready ")) {
            pid = line.sliced(6).toInt();
        }
    }
    ~GtkWindow() {
        m_process.write("{\"quit\": true}\n");
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    GtkWindow(const GtkWindow &) = delete;
    GtkWindow &operator=(const GtkWindow &) = delete;

    // One command of gtk_window.py; its one-line answer.
    QByteArray command(const QJsonObject &object) {
        m_process.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < 20000 && m_process.state() == QProcess::Running) {
            m_process.waitForReadyRead(100);
        }
        return m_process.readLine().trimmed();
    }

    std::int32_t pid = 0;

private:
    QProcess m_process;
};

} // namespace dz::bench
