// The whole application on the headless desktop, as a person's session runs it: `dazeviza` on the
// Linux platform against the service peer's tenant, with a keyring on the session bus for its
// account, a browser that is a script (it fetches the peer's authorization page and hands the
// redirect to xdg-open), its transcript lines and its log read as they come. Beside it what the
// tests read and do on the desktop: the application's own controls and a test window's focused
// field through the accessibility bus, a typist and a pointer through XTest, a screenshot.
//
//   dz::test::AppKeyring keyring;  QVERIFY(keyring.start());
//   dz::test::completeOnboardingBeforehand();
//   dz::test::AppOnDesktop app(*peer, tenantBase, scratch.path());
//   QVERIFY(app.waitForLine(QRegularExpression(u"state: idle$"_s), dz::test::appStepMilliseconds));
//   QVERIFY(app.waitForEvent(u"lifecycle.stopped"_s, ...));
//
// Real time is waited (the processes are real); every wait ends as soon as what it waits for comes.
#pragma once

#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaCore/Files/UserDefaults.h"
#include "support/Peer.h"
#include "support/desktop/CardDesktop.h"
#include "support/desktop/TestDesktop.h"
#include "support/desktop/TestStatusNotifierWatcher.h"
#include "support/desktop/XTestUser.h"
#include "support/TestFolders.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace dz::test {

// How long a step of the application may take: generous, since a loaded machine (or a sanitizer
// build) takes tens of seconds to start; a wait ends as soon as its line comes.
inline constexpr int appStepMilliseconds = 120000;

// The browser: one GET of the authorization page, its redirect handed to xdg-open. It follows no
// redirect itself.
inline const char *const signInBrowserScript = R"(#!/usr/bin/python3
import http.client, os, ssl, sys, urllib.parse
page = urllib.parse.urlsplit(sys.argv[1])
context = ssl.create_default_context(cafile=os.environ["DZ_PEER_CA_FILE"])
connection = http.client.HTTPSConnection(page.hostname, page.port, context=context, timeout=10)
connection.request("GET", page.path + ("?" + page.query if page.query else ""))
answer = connection.getresponse()
location = answer.getheader("Location")
if answer.status // 100 != 3 or not location:
    sys.exit(1)
os.execvp("xdg-open", ["xdg-open", location])
)";

// A Secret Service on the desktop's session bus (GNOME Keyring's secrets component, its login
// keyring under the test's HOME, unlocked), for the application's account; ended with the object.
class AppKeyring {
public:
    AppKeyring() = default;
    ~AppKeyring() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    AppKeyring(const AppKeyring &) = delete;
    AppKeyring &operator=(const AppKeyring &) = delete;

    bool start() {
        if (QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon")).isEmpty()) {
            m_failure = QStringLiteral("gnome-keyring-daemon is not installed (package gnome-keyring)");
            return false;
        }
        QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
        if (!bus) {
            m_failure = QStringLiteral("no session bus");
            return false;
        }
        if (bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))) {
            m_failure = QStringLiteral("another Secret Service runs on the desktop's bus");
            return false;
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_process.waitForStarted(10000)) {
            m_failure = QStringLiteral("gnome-keyring-daemon did not start");
            return false;
        }
        m_process.write("test-login-password");
        m_process.closeWriteChannel();
        if (!settleUntil([&] { return bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); }, 20000)) {
            m_failure = QStringLiteral("the keyring did not take org.freedesktop.secrets");
            return false;
        }
        return true;
    }
    [[nodiscard]] const QString &failure() const { return m_failure; }

private:
    QProcess m_process;
    QString m_failure;
};

// The user went through onboarding before: the application starts straight into checking (and,
// signed out, asks for the sign-in from its menu bar window).
inline bool completeOnboardingBeforehand() {
    JsonFileUserDefaults defaults(JsonFileUserDefaults::standardFilePath());
    defaults.set(PreferencesStore::onboardingCompletedKey, true);
    return defaults.flush().has_value();
}

class AppOnDesktop {
public:
    // `serviceBase`: a listener of the peer's tenant (every request there is the tenant's);
    // `scratch`: a folder for the browser script.
    AppOnDesktop(const Peer &peer, const QUrl &serviceBase, const QString &scratch,
                 const QStringList &arguments = {QStringLiteral("--transcript")}) {
        const QString browser = QDir(scratch).filePath(QStringLiteral("browser.py"));
        QFile script(browser);
        if (script.open(QIODevice::WriteOnly)) {
            script.write(signInBrowserScript);
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DAZEVIZA_PLATFORM"), QStringLiteral("linux"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DAZEVIZA_API_URL"), serviceBase.toString());
        environment.insert(QStringLiteral("DAZEVIZA_TRANSCRIPTION_GATEWAY_URL"),
                           serviceBase.toString(QUrl::StripTrailingSlash));
        // Error reports go to the tenant too, so that what they carry is in its journal.
        environment.insert(QStringLiteral("DAZEVIZA_GLITCHTIP_DSN"),
                           QStringLiteral("https://demo@127.0.0.1:%1/1").arg(serviceBase.port()));
        environment.insert(QStringLiteral("DAZEVIZA_AUTH_HOST_GOOGLE"), QStringLiteral("127.0.0.1"));
        environment.insert(QStringLiteral("SSL_CERT_FILE"), peer.caFile());
        environment.insert(QStringLiteral("DZ_PEER_CA_FILE"), peer.caFile());
        environment.insert(QStringLiteral("BROWSER"), browser);
        // xdg-open's generic road: $BROWSER for the page, the desktop entry for the callback.
        environment.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        environment.remove(QStringLiteral("DAZEVIZA_DEMO_TOKEN"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(qEnvironmentVariable("DZ_DAZEVIZA"), arguments);
    }
    ~AppOnDesktop() {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGTERM);
            if (!m_process.waitForFinished(15000)) {
                m_process.kill();
                m_process.waitForFinished(5000);
            }
        }
    }
    AppOnDesktop(const AppOnDesktop &) = delete;
    AppOnDesktop &operator=(const AppOnDesktop &) = delete;

    [[nodiscard]] qint64 pid() const { return m_process.processId(); }
    [[nodiscard]] bool running() const { return m_process.state() != QProcess::NotRunning; }

    // Waits (the event loop turning, so that this process answers the application's calls)
    // until a printed line matches; the line.
    std::optional<QString> waitForLine(const QRegularExpression &pattern, int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < milliseconds) {
            if (const auto line = readLines(pattern)) {
                return line;
            }
            if (m_process.state() == QProcess::NotRunning) {
                return readLines(pattern);
            }
            m_process.waitForReadyRead(20);
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return std::nullopt;
    }
    [[nodiscard]] QString printed() const { return m_lines.join(QLatin1Char('\n')); }

    // The log file the transcript named ("log: PATH"), once it did.
    std::optional<QString> logPath() {
        if (m_logPath.isEmpty()) {
            if (const auto line = waitForLine(QRegularExpression(QStringLiteral("^log: /.*\\.jsonl$")), appStepMilliseconds)) {
                m_logPath = line->sliced(5);
            }
        }
        return m_logPath.isEmpty() ? std::nullopt : std::optional<QString>(m_logPath);
    }
    // The events of the log so far, in order, whole.
    QList<QJsonObject> events() {
        QList<QJsonObject> events;
        const auto path = logPath();
        QFile file(path.value_or(QString()));
        if (!path || !file.open(QIODevice::ReadOnly)) {
            return events;
        }
        for (const QByteArray &line : file.readAll().split('\n')) {
            const QJsonDocument document = QJsonDocument::fromJson(line);
            if (document.isObject()) {
                events.append(document.object());
            }
        }
        return events;
    }
    QStringList eventNames() {
        QStringList names;
        for (const QJsonObject &event : events()) {
            names.append(event.value(QStringLiteral("name")).toString());
        }
        return names;
    }
    // Waits until the log holds `count` events of that name.
    bool waitForEvent(const QString &name, int milliseconds, int count = 1) {
        return waitFor([&] { return eventNames().count(name) >= count; }, milliseconds);
    }
    // Turns the event loop, reading the transcript, until `done` answers true.
    template <typename Condition>
    bool waitFor(Condition done, int milliseconds) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            if (timer.elapsed() > milliseconds) {
                return done();
            }
            readLines(QRegularExpression());
            settleDesktop(40);
        }
        return true;
    }

    void terminate() { ::kill(pid_t(m_process.processId()), SIGTERM); }
    bool finished(int milliseconds) {
        return waitFor([&] { return m_process.state() == QProcess::NotRunning; }, milliseconds);
    }
    [[nodiscard]] int exitCode() const { return m_process.exitCode(); }
    [[nodiscard]] QProcess::ExitStatus exitStatus() const { return m_process.exitStatus(); }

private:
    std::optional<QString> readLines(const QRegularExpression &pattern) {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            m_lines.append(line);
            if (!pattern.pattern().isEmpty() && pattern.match(line).hasMatch()) {
                return line;
            }
        }
        return std::nullopt;
    }

    QProcess m_process;
    QStringList m_lines;
    QString m_logPath;
};

// ---- the accessibility bus, read as an assistive technology would (a small Python helper)

// A control of the process `pid` whose accessible name starts with `name` and that shows: its
// screen rectangle; with `press`, its first action is done as well.
inline const char *const atspiControl = R"(
import json, sys, gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
pid = int(sys.argv[1]); name = sys.argv[2]; press = sys.argv[3] == "press"
def find(node, depth, found):
    if node is None or depth > 60: return
    try:
        label = node.get_name() or ""
        states = node.get_state_set()
        if label.startswith(name) and states.contains(Atspi.StateType.SHOWING) and node.get_action_iface() is not None:
            found.append(node)
        for i in range(node.get_child_count()):
            find(node.get_child_at_index(i), depth + 1, found)
    except Exception:
        pass
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == pid:
        found = []
        find(app, 0, found)
        # The largest: a copy kept only for measuring is laid out smaller or not at all.
        best = None
        for control in found:
            r = control.get_extents(Atspi.CoordType.SCREEN)
            if best is None or r.width * r.height > best[1].width * best[1].height:
                best = (control, r)
        if best is not None:
            control, r = best
            if press:
                Atspi.Action.do_action(control, 0)
            print(json.dumps([r.x, r.y, r.width, r.height, control.get_name()]))
            sys.exit(0)
sys.exit(1)
)";

struct AccessibleControl {
    QRect extents;
    QString name;
};

inline std::optional<AccessibleControl> accessibleControl(qint64 pid, const QString &name, bool press = false) {
    QProcess helper;
    helper.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(atspiControl), QString::number(pid),
                                                      name, press ? QStringLiteral("press") : QStringLiteral("look")});
    if (!helper.waitForFinished(20000) || helper.exitCode() != 0) {
        return std::nullopt;
    }
    const QJsonArray r = QJsonDocument::fromJson(helper.readAllStandardOutput()).array();
    if (r.size() != 5) {
        return std::nullopt;
    }
    return AccessibleControl{QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()), r.at(4).toString()};
}

// The focused text field of the process `pid`: its text, caret, its own screen extents and those
// of each [start, end) range.
inline const char *const atspiFocusedField = R"(
import json, sys, gi
gi.require_version('Atspi', '2.0')
from gi.repository import Atspi
pid = int(sys.argv[1]); ranges = json.loads(sys.argv[2])
def find(node, depth):
    if node is None or depth > 60: return None
    if node.get_state_set().contains(Atspi.StateType.FOCUSED) and node.get_text_iface() is not None: return node
    for i in range(node.get_child_count()):
        hit = find(node.get_child_at_index(i), depth + 1)
        if hit is not None: return hit
    return None
desktop = Atspi.get_desktop(0)
for i in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(i)
    if app is not None and app.get_process_id() == pid:
        field = find(app, 0)
        if field is not None:
            words = []
            for start, end in ranges:
                r = Atspi.Text.get_range_extents(field, start, end, Atspi.CoordType.SCREEN)
                words.append([r.x, r.y, r.width, r.height])
            r = field.get_extents(Atspi.CoordType.SCREEN)
            print(json.dumps({"text": Atspi.Text.get_text(field, 0, -1), "caret": Atspi.Text.get_caret_offset(field),
                              "words": words, "extents": [r.x, r.y, r.width, r.height]}))
            sys.exit(0)
sys.exit(1)
)";

struct FocusedField {
    QString text;
    int caret = -1;
    QRect extents;
    QList<QRect> words;
};

inline std::optional<FocusedField> focusedField(qint64 pid, const QList<std::pair<int, int>> &ranges = {}) {
    QJsonArray list;
    for (const auto &[start, end] : ranges) {
        list.append(QJsonArray{start, end});
    }
    QProcess helper;
    helper.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(atspiFocusedField), QString::number(pid),
                  QString::fromUtf8(QJsonDocument(list).toJson(QJsonDocument::Compact))});
    if (!helper.waitForFinished(20000) || helper.exitCode() != 0) {
        return std::nullopt;
    }
    const QJsonObject answer = QJsonDocument::fromJson(helper.readAllStandardOutput()).object();
    FocusedField field;
    field.text = answer.value(QStringLiteral("text")).toString();
    field.caret = answer.value(QStringLiteral("caret")).toInt(-1);
    const QJsonArray extents = answer.value(QStringLiteral("extents")).toArray();
    field.extents = QRect(extents.at(0).toInt(), extents.at(1).toInt(), extents.at(2).toInt(), extents.at(3).toInt());
    for (const QJsonValue &word : answer.value(QStringLiteral("words")).toArray()) {
        const QJsonArray r = word.toArray();
        field.words.append(QRect(r.at(0).toInt(), r.at(1).toInt(), r.at(2).toInt(), r.at(3).toInt()));
    }
    return field;
}

// ---- the road into the account

// Clicks the application's control named `name` (its accessible name's start) through XTest, at
// its middle, once it shows; false when it never showed.
inline bool clickControl(XTestUser &user, AppOnDesktop &app, const QString &name, int milliseconds = 30000) {
    QPoint middle;
    const bool shown = app.waitFor(
        [&] {
            const auto control = accessibleControl(app.pid(), name);
            if (!control || control->extents.isEmpty()) {
                return false;
            }
            middle = control->extents.center();
            return true;
        },
        milliseconds);
    if (shown) {
        cards::click(user.connection(), middle);
    }
    return shown;
}

// Signed out, the person opens the item's window (the panel's Activate), takes its sign-in
// button to Settings and there "Continue with Google": the browser script plays the page, xdg-open
// hands the callback to a second `dazeviza`, which forwards it to the running one. Empty when
// the account is signed in; else what went wrong.
inline QString signInThroughTheBrowser(XTestUser &user, AppOnDesktop &app, TestStatusNotifierWatcher &watcher,
                                       const QString &item) {
    if (watcher.call(item, QStringLiteral("Activate"), {640, 10}).type() != QDBusMessage::ReplyMessage) {
        return QStringLiteral("the item did not answer Activate");
    }
    if (!clickControl(user, app, QStringLiteral("Sign in to wake Zeziz"))) {
        return QStringLiteral("the menu bar window showed no sign-in button");
    }
    if (!clickControl(user, app, QStringLiteral("Continue with Google"))) {
        return QStringLiteral("Settings showed no \"Continue with Google\"");
    }
    if (!app.waitForEvent(QStringLiteral("web_sign_in.finished"), appStepMilliseconds)) {
        return QStringLiteral("the browser sign-in did not finish");
    }
    for (const QJsonObject &event : app.events()) {
        if (event.value(QStringLiteral("name")).toString() == QStringLiteral("web_sign_in.finished")) {
            const QString signedIn =
                event.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("signedIn")).toString();
            return signedIn == QStringLiteral("true") ? QString()
                                                      : QStringLiteral("the sign-in finished signed out");
        }
    }
    return QStringLiteral("no sign-in event");
}

// ---- XTest

// Types ASCII letters, digits, space and ".,-!?" with the keys of the evdev US map (Xvfb's), Shift for
// capitals; false for a character it cannot type (nothing typed then).
inline bool typeText(XTestUser &user, const QString &text) {
    static const char *const rows[] = {"1234567890-", "qwertyuiop", "asdfghjkl", "zxcvbnm,./"};
    static const std::uint8_t firstCodes[] = {10, 24, 38, 52};
    struct Key {
        std::uint8_t code = 0;
        bool shift = false;
    };
    QList<Key> keys;
    for (const QChar character : text) {
        const char c = character.toLatin1();
        Key key;
        if (c == ' ') {
            key.code = 65;
        } else if (c == '!' || c == '?') {
            key = {std::uint8_t(c == '!' ? 10 : 61), true};
        } else {
            const char lower = char(std::tolower(static_cast<unsigned char>(c)));
            for (int row = 0; row < 4 && key.code == 0; ++row) {
                if (const char *found = lower ? std::strchr(rows[row], lower) : nullptr) {
                    key.code = std::uint8_t(firstCodes[row] + (found - rows[row]));
                    key.shift = std::isupper(static_cast<unsigned char>(c)) != 0;
                }
            }
        }
        if (key.code == 0) {
            return false;
        }
        keys.append(key);
    }
    for (const Key &key : std::as_const(keys)) {
        if (key.shift) {
            user.press(xkey::shift);
        }
        user.tap(key.code);
        if (key.shift) {
            user.release(xkey::shift);
        }
    }
    return true;
}

// ---- the window manager

// The window manager's client window of the process `pid` (_NET_CLIENT_LIST, _NET_WM_PID).
inline xcb_window_t clientWindowOf(xcb_connection_t *x, qint64 pid) {
    const QByteArray clients = cards::property(x, cards::rootOf(x), cards::atom(x, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    const xcb_atom_t pidAtom = cards::atom(x, "_NET_WM_PID");
    for (qsizetype at = 0; at + 4 <= clients.size(); at += 4) {
        xcb_window_t window = 0;
        std::memcpy(&window, clients.constData() + at, 4);
        const QByteArray owner = cards::property(x, window, pidAtom, XCB_ATOM_CARDINAL);
        std::uint32_t value = 0;
        if (owner.size() >= 4) {
            std::memcpy(&value, owner.constData(), 4);
            if (qint64(value) == pid) {
                return window;
            }
        }
    }
    return 0;
}

// Whether the active window (_NET_ACTIVE_WINDOW) is the process `pid`'s.
inline bool isActiveWindowOf(xcb_connection_t *x, qint64 pid) {
    const QByteArray active = cards::focusOf(x).activeWindow;
    xcb_window_t window = 0;
    if (active.size() < 4) {
        return false;
    }
    std::memcpy(&window, active.constData(), 4);
    return window != 0 && window == clientWindowOf(x, pid);
}

// Brings the process `pid`'s window to the front as a taskbar does (a _NET_ACTIVE_WINDOW request
// from a pager, which the window manager grants where an application's own request may be
// refused); whether it became the active window.
inline bool activateWindowOf(xcb_connection_t *x, qint64 pid, int milliseconds = 10000) {
    const xcb_window_t window = clientWindowOf(x, pid);
    if (window == 0) {
        return false;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = cards::atom(x, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2; // a pager
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x, 0, cards::rootOf(x), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(x);
    return settleUntil([&] { return isActiveWindowOf(x, pid); }, milliseconds);
}

// ---- the screen

// Where a whole-application desktop test keeps a screenshot: build/gallery/desktop-road/NAME.png.
inline QString desktopRoadGalleryFile(const QString &name) {
    return QDir(dz::test::galleryFolder()).filePath(QStringLiteral("desktop-road/") + name + QStringLiteral(".png"));
}

// The whole screen as the X server has it (the root window's image), saved as a PNG.
inline bool saveScreen(xcb_connection_t *connection, const QString &path) {
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    if (screen->root_depth != 24 && screen->root_depth != 32) {
        return false;
    }
    const auto reply = cards::owned(xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, screen->width_in_pixels,
                      screen->height_in_pixels, ~0u),
        nullptr));
    if (!reply) {
        return false;
    }
    const int width = screen->width_in_pixels;
    const int height = screen->height_in_pixels;
    const int length = xcb_get_image_data_length(reply.get());
    if (length < width * height * 4) {
        return false;
    }
    const QImage image(xcb_get_image_data(reply.get()), width, height, width * 4, QImage::Format_RGB32);
    QDir().mkpath(QFileInfo(path).absolutePath());
    return image.copy().save(path, "PNG");
}

} // namespace dz::test
