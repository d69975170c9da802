// The headless desktop of the tests marked "// test-needs: desktop" (tests/CMakeLists.txt starts
// it once through desktop-fixture.sh) and the two scripted test windows on it.
//
//   int main(...) { dz::test::TestEnvironment env; dz::test::useTestDesktop(); QCoreApplication app(...); ... }
//   dz::test::TestWindow gtk(dz::test::TestWindow::Toolkit::gtk);
//   std::int32_t pid = gtk.show(u"view"_s, u"Hello"_s);     // focused, caret at the end
//
// useTestDesktop() must run before the application object exists: it exports DISPLAY and the
// private session bus of the fixture.
#pragma once

#include "support/desktop/DesktopReadyFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <cstdint>
#include <optional>

namespace dz::test {

inline bool hasTestDesktop() { return !qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("DZ_DESKTOP_READY_FILE"); }

// Runs the event loop for a while: events of other processes arrive when they arrive.
inline void settleDesktop(int milliseconds = 300) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qSleep(5);
    }
}

// Runs the event loop until `condition` holds or `milliseconds` have passed; whether it holds.
template <typename Condition>
bool settleUntil(Condition condition, int milliseconds = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < milliseconds) {
        settleDesktop(20);
    }
    return condition();
}

class TestWindow {
public:
    enum class Toolkit { gtk, qt };

    explicit TestWindow(Toolkit toolkit) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
        environment.insert(QStringLiteral("GTK_THEME"), QStringLiteral("Adwaita"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("0"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (toolkit == Toolkit::gtk) {
            m_process.start(QStringLiteral("/usr/bin/python3"), {qEnvironmentVariable("DZ_GTK_WINDOW")});
        } else {
            m_process.start(qEnvironmentVariable("DZ_QT_WINDOW"), {});
        }
        m_process.waitForStarted(5000);
    }
    ~TestWindow() { stop(); }
    TestWindow(const TestWindow &) = delete;
    TestWindow &operator=(const TestWindow &) = delete;

    // Shows `text` in the field ("view", "entry", "password") with the caret at the end; the pid.
    std::optional<std::int32_t> show(const QString &field, const QString &text) {
        const QByteArray line = command({{QStringLiteral("show"), field}, {QStringLiteral("text"), text}});
        if (!line.startsWith("ready ")) {
            return std::nullopt;
        }
        return line.sliced(6).trimmed().toInt();
    }
    bool select(qint64 start, qint64 end) {
        return command({{QStringLiteral("select"), QJsonArray{start, end}}}) == "done";
    }
    // The GTK window types `text` at the caret of its focused field, a character every 40 ms.
    bool type(const QString &text) { return command({{QStringLiteral("type"), text}}) == "typed"; }
    // The Qt window's clipboard: a copy made there, and the formats it sees (data as Latin-1).
    bool copy(const QString &text) { return command({{QStringLiteral("copy"), text}}) == "done"; }
    QJsonObject clipboardFormats() {
        // The window asks the clipboard's owner, maybe this process: its events must run meanwhile.
        return QJsonDocument::fromJson(command({{QStringLiteral("clipboard"), true}}, true))
            .object()
            .value(QStringLiteral("formats"))
            .toObject();
    }
    // The GTK window's clipboard: an image (set_image), exactly these targets (data as Latin-1,
    // each answered `slowMs` late), and every target offered with its type, format and data
    // (base64) as the window reads it. This process's events run meanwhile.
    bool copyImage() { return command({{QStringLiteral("copyImage"), true}}, true) == "done"; }
    bool copyTargets(const QJsonObject &targets, int slowMs = 0) {
        return command({{QStringLiteral("copyTargets"), targets}, {QStringLiteral("slowMs"), slowMs}}, true) == "done";
    }
    QJsonObject clipboardTargets() {
        return QJsonDocument::fromJson(command({{QStringLiteral("clipboard"), true}}, true))
            .object()
            .value(QStringLiteral("targets"))
            .toObject();
    }
    // The GTK window's fields handle each paste key `seconds` late; paste() pastes as Ctrl+V.
    bool pasteDelay(double seconds) { return command({{QStringLiteral("pasteDelay"), seconds}}) == "done"; }
    bool paste() { return command({{QStringLiteral("paste"), true}}, true) == "done"; }
    // The focused field, as the window itself holds it (a paste there may still wait for this
    // process's clipboard: its events run meanwhile).
    QString value() {
        return QJsonDocument::fromJson(command({{QStringLiteral("value"), true}}, true))
            .object()
            .value(QStringLiteral("value"))
            .toString();
    }
    // The GTK window appends "<X key code> <CLOCK_MONOTONIC ns>" to the file for each key press
    // it receives from now on.
    bool recordKeys(const QString &path) { return command({{QStringLiteral("record_keys"), path}}) == "done"; }
    // The GTK window asks the window manager for full screen and answers once it is.
    bool fullscreen() { return command({{QStringLiteral("fullscreen"), true}}) == "done"; }
    // The GTK window: the label above the text view shown or hidden, the view's height.
    bool layout(bool label, int viewHeight) {
        return command({{QStringLiteral("layout"),
                         QJsonObject{{QStringLiteral("label"), label}, {QStringLiteral("viewHeight"), viewHeight}}}}) ==
               "done";
    }
    void pause() { ::kill(pid(), SIGSTOP); }
    void stop() {
        if (m_process.state() == QProcess::NotRunning) {
            return;
        }
        ::kill(pid(), SIGCONT);
        m_process.write("{\"quit\": true}\n");
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    [[nodiscard]] std::int32_t pid() const { return std::int32_t(m_process.processId()); }

private:
    QByteArray command(const QJsonObject &object, bool runEvents = false) {
        m_process.write(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
        QElapsedTimer timer;
        timer.start();
        while (!m_process.canReadLine() && timer.elapsed() < 10000 && m_process.state() == QProcess::Running) {
            if (runEvents) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            m_process.waitForReadyRead(runEvents ? 10 : 100);
        }
        return m_process.readLine().trimmed();
    }

    QProcess m_process;
};

} // namespace dz::test
