// test-needs: peer
// test-needs: desktop
// test-needs: audio
// Dictation through the whole application on the real desktop, as a person takes it: `dazeviza`
// on the Linux platform, signed in through the browser, dictation switched on in its settings
// file. The GTK window's empty entry in front brings up the microphone button beside it (one of
// the application's X windows); an XTest click on it starts a run; once the application's log
// shows it listening, a sentence spoken by espeak-ng goes into the audio fixture's pipe (the
// desktop's microphone), then silence. The peer's gateway hears the start, the audio and one
// audio-done and answers with its transcript as deltas and a finish; the entry reads back the
// transcript, written once. For longer than any check delay after that the peer sees no check of
// that text, while the field's checker is alive: a typo typed after it is checked. The
// reservation is given back. The button and the listening panel are saved under
// build/gallery/desktop-road/. Real time is waited: the processes are real.
#include "../../DazEvizaBilling/account/AccountTestSupport.h"
#include "support/GuiTestMain.h"
#include "support/audio/AudioPipe.h"
#include "support/desktop/AppOnDesktop.h"

#include <QTemporaryDir>

#include <cstdio>

using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;

namespace {

const QString sentence = u"The quick brown fox jumps over the lazy dog."_s;
// The button's window title, which is its accessible label on X11.
const QString controlTitle = u"Dictate with DazEviza"_s;
// Longer than any check delay of the field's checker (typing delays are below 2 s).
constexpr int quietMilliseconds = 6000;

std::optional<cards::OverlayWindow> dictationControl(xcb_connection_t *x) {
    for (const cards::OverlayWindow &window : cards::overlayWindows(x)) {
        if (window.title == controlTitle) {
            return window;
        }
    }
    return std::nullopt;
}

// The requests of the journal made to `path` (the tenant's paths have no prefix).
QList<PeerRequest> requestsTo(const QList<PeerRequest> &journal, const QString &path) {
    QList<PeerRequest> found;
    for (const PeerRequest &request : journal) {
        if (request.path == path) {
            found.append(request);
        }
    }
    return found;
}

// Every text the application sent the correction service to check: the bodies of its checks and
// the text frames of its check socket.
QStringList checkedTexts(const QList<PeerRequest> &journal) {
    QStringList texts;
    for (const PeerRequest &request : journal) {
        if (request.path == u"/v2/corrections"_s) {
            texts.append(QString::fromUtf8(request.body));
        } else if (request.path == u"/v2/corrections/socket"_s) {
            for (const QJsonValue &frame : request.entry.value(u"frames"_s).toArray()) {
                texts.append(frame.toObject().value(u"data"_s).toString());
            }
        }
    }
    return texts;
}

} // namespace

class DesktopDictationTest : public QObject {
    Q_OBJECT

    std::optional<Peer> peer;
    std::optional<QUrl> tenant;
    std::optional<SpokenSentence> spoken;
    AppKeyring keyring;
    TestStatusNotifierWatcher watcher;
    QTemporaryDir scratch;
    std::unique_ptr<XTestUser> user;
    std::unique_ptr<TestWindow> gtk;
    std::unique_ptr<AppOnDesktop> app;

    // How often the run controller's status became `nextStatus` (from another status; a new
    // preview is logged with the same status again), from the log's `from`th event on.
    int statusChanges(const QString &nextStatus, qsizetype from = 0) {
        const QList<QJsonObject> events = app->events();
        int count = 0;
        for (qsizetype i = from; i < events.size(); ++i) {
            const QJsonObject metadata = events.at(i).value(u"metadata"_s).toObject();
            if (events.at(i).value(u"name"_s).toString() == u"status.changed"_s &&
                metadata.value(u"nextStatus"_s).toString() == nextStatus &&
                metadata.value(u"previousStatus"_s).toString() != nextStatus) {
                ++count;
            }
        }
        return count;
    }
    // The events of that name from the log's `from`th event on.
    QList<QJsonObject> eventsNamed(const QString &name, qsizetype from) {
        QList<QJsonObject> found;
        const QList<QJsonObject> events = app->events();
        for (qsizetype i = from; i < events.size(); ++i) {
            if (events.at(i).value(u"name"_s).toString() == name) {
                found.append(events.at(i));
            }
        }
        return found;
    }
    // The transcription events so far, short enough for a failure's message: their names, a
    // status change as its new status, a rejection with its reason, a speech end with whether it
    // had heard a voice.
    QString transcriptionEvents() {
        QStringList names;
        for (const QJsonObject &event : app->events()) {
            if (event.value(u"subsystem"_s).toString() != u"transcription"_s) {
                continue;
            }
            const QString name = event.value(u"name"_s).toString();
            const QJsonObject metadata = event.value(u"metadata"_s).toObject();
            if (name == u"status.changed"_s) {
                names.append(u"status:"_s + metadata.value(u"nextStatus"_s).toString());
            } else if (name == u"start.rejected"_s) {
                names.append(name + u"("_s + metadata.value(u"reason"_s).toString() + u")"_s);
            } else if (name == u"speech_end.detected"_s) {
                names.append(name + u"(voice "_s + metadata.value(u"hasDetectedVoice"_s).toString() + u")"_s);
            } else if (name != u"socket.message_received"_s && !name.startsWith(u"audio."_s)) {
                names.append(name);
            }
        }
        return names.join(u' ');
    }

private Q_SLOTS:
    void initTestCase() {
        // Before the application starts: it inherits the fixture's sound server.
        QVERIFY2(useAudioFixture(), "the audio fixture did not start");
        peer = Peer::fromEnvironment();
        QVERIFY2(peer, "the local service peer is not running");
        tenant = tenantPortURL(*peer);
        QVERIFY(tenant);
        QVERIFY(peer->post(u"gateway"_s, {{u"transcript"_s, sentence}}));
        spoken = speak(sentence);
        QVERIFY2(spoken, "espeak-ng did not speak");
        QVERIFY(QFileInfo(qEnvironmentVariable("DZ_DAZEVIZA")).isExecutable());
        QVERIFY2(keyring.start(), qPrintable(keyring.failure()));
        QVERIFY(watcher.start());
        QVERIFY(completeOnboardingBeforehand());
        // The user's dictation switch, on in the settings file (whatever the default).
        JsonFileUserDefaults defaults(JsonFileUserDefaults::standardFilePath());
        defaults.set(PreferencesStore::dictationEnabledKey, true);
        QVERIFY(defaults.flush().has_value());
        user = std::make_unique<XTestUser>();
        QVERIFY(user->isConnected());
        gtk = std::make_unique<TestWindow>(TestWindow::Toolkit::gtk);
        QVERIFY(gtk->show(u"entry"_s, QString()));

        app = std::make_unique<AppOnDesktop>(*peer, *tenant, scratch.path());
        QVERIFY2(app->logPath(), qPrintable(app->printed()));
        QVERIFY2(app->waitFor([&] { return !watcher.registrations().isEmpty(); }, appStepMilliseconds),
                 "the item did not register with the panel");
        const QString signIn = signInThroughTheBrowser(*user, *app, watcher, watcher.registrations().first());
        QVERIFY2(signIn.isEmpty(), qPrintable(signIn + u"\n"_s + app->printed()));
    }

    void aSentenceSpokenAfterTheButtonLandsInTheEmptyEntryOnceAndUnchecked() {
        xcb_connection_t *const x = user->connection();
        QVERIFY(app->running());

        // The GTK window in front (as from the taskbar), its empty entry focused.
        const auto pid = gtk->show(u"entry"_s, QString());
        QVERIFY(pid);
        QVERIFY(activateWindowOf(x, *pid));
        QVERIFY(gtk->show(u"entry"_s, QString()));
        std::optional<FocusedField> entry;
        QVERIFY(app->waitFor([&] { return (entry = focusedField(*pid)) && entry->text.isEmpty() && !entry->extents.isEmpty(); },
                             20000));

        // The microphone button, beside the entry, not over it.
        std::optional<cards::OverlayWindow> control;
        QVERIFY2(app->waitFor([&] { return (control = dictationControl(x)).has_value(); }, 30000),
                 qPrintable(cards::describe(cards::overlayWindows(x)) + u"\n"_s + transcriptionEvents()));
        QCOMPARE(control->geometry.size(), QSize(26, 26));
        QVERIFY2(!control->geometry.intersects(entry->extents) &&
                     control->geometry.adjusted(-40, -40, 40, 40).intersects(entry->extents),
                 qPrintable(QDebug::toString(control->geometry) + u" beside "_s + QDebug::toString(entry->extents)));
        // Its first frame drawn.
        settleDesktop(1000);
        QVERIFY(saveScreen(x, desktopRoadGalleryFile(u"dictation-control"_s)));

        // The press starts a run that listens.
        const qsizetype before = app->events().size();
        const int tokensBefore = int(requestsTo(peer->journal(), u"/v2/transcription/token"_s).size());
        cards::click(x, control->geometry.center());
        QVERIFY2(app->waitFor([&] { return statusChanges(u"listening"_s, before) == 1 || statusChanges(u"error"_s, before) > 0; },
                              appStepMilliseconds),
                 qPrintable(transcriptionEvents()));
        QVERIFY2(statusChanges(u"error"_s, before) == 0, qPrintable(transcriptionEvents()));
        QCOMPARE(requestsTo(peer->journal(), u"/v2/transcription/token"_s).size(), tokensBefore + 1);
        settleDesktop(500);
        QVERIFY(saveScreen(x, desktopRoadGalleryFile(u"dictation-listening"_s)));

        // The sentence, then half a second of silence; the pipe then runs dry and listening ends
        // on the silence. Nothing is left in the pipe for a later test.
        std::vector<double> audio = spoken->samples;
        audio.resize(audio.size() + std::size_t(spoken->rate / 2), 0.0);
        std::thread writer = writeToPipe(toPipeFormat(audio, spoken->rate));
        const bool ended = app->waitFor([&] { return statusChanges(u"idle"_s, before) > 0 || statusChanges(u"error"_s, before) > 0; },
                                        90000);
        writer.join();
        QVERIFY2(ended && statusChanges(u"error"_s, before) == 0, qPrintable(transcriptionEvents()));
        QVERIFY2(statusChanges(u"transcribing"_s, before) == 1, qPrintable(transcriptionEvents()));
        // Listening ended on the silence after a voice: the microphone heard the sentence.
        const QList<QJsonObject> speechEnds = eventsNamed(u"speech_end.detected"_s, before);
        QVERIFY2(speechEnds.size() == 1 &&
                     speechEnds.first().value(u"metadata"_s).toObject().value(u"hasDetectedVoice"_s).toString() == u"true"_s,
                 qPrintable(transcriptionEvents()));

        // The transcript in the entry, written once.
        QString text;
        QVERIFY2(app->waitFor([&] { return (text = gtk->value()) == sentence; }, 20000), qPrintable(text));
        QElapsedTimer sinceWrite;
        sinceWrite.start();
        QCOMPARE(app->eventNames().mid(before).count(u"run.completed"_s), 1);
        QCOMPARE(app->eventNames().mid(before).count(u"writer.edit_applied"_s), 1);

        // The gateway heard the start, about the sentence's length of 16 kHz mono audio (the
        // silence until the speech end adds a few seconds) and one audio-done.
        QJsonObject gateway;
        QVERIFY(app->waitFor(
            [&] {
                const QList<PeerRequest> upgrades = requestsTo(peer->journal(), u"/v4/ai/transcription-model"_s);
                gateway = upgrades.isEmpty() ? QJsonObject() : upgrades.last().entry;
                return upgrades.size() == 1 && !gateway.value(u"closeCode"_s).isNull();
            },
            20000));
        QCOMPARE(gateway.value(u"startOk"_s).toBool(), true);
        QVERIFY(gateway.value(u"audioFrames"_s).toInt() > 0);
        QCOMPARE(gateway.value(u"audioDone"_s).toInt(), 1);
        const double heardSeconds = gateway.value(u"audioBytes"_s).toDouble() / 32000.0;
        QVERIFY2(heardSeconds >= spoken->seconds() && heardSeconds <= spoken->seconds() + 12.0,
                 qPrintable(u"%1 s heard of a %2 s sentence"_s.arg(heardSeconds).arg(spoken->seconds())));
        // The reservation given back, with about the seconds listened.
        QList<PeerRequest> releases;
        QVERIFY(app->waitFor([&] { return (releases = requestsTo(peer->journal(), u"/v2/transcription/release"_s)).size() == 1; },
                             20000));
        const QJsonObject release = QJsonDocument::fromJson(releases.first().body).object();
        QVERIFY(!QUuid::fromString(release.value(u"reservationId"_s).toString()).isNull());
        const int usedSeconds = release.value(u"usedSeconds"_s).toInt();
        QVERIFY2(usedSeconds >= int(spoken->seconds()) && usedSeconds <= heardSeconds + 3.0,
                 qPrintable(QString::fromUtf8(releases.first().body)));

        // No check of the dictated text, for longer than any check delay after the write: the
        // field's checker read it and left it alone.
        app->waitFor([&] { return sinceWrite.elapsed() > quietMilliseconds; }, quietMilliseconds + 1000);
        for (const QString &checked : checkedTexts(peer->journal())) {
            QVERIFY2(!checked.contains(sentence), qPrintable(checked));
        }
        QVERIFY2(app->eventNames().mid(before).contains(u"analysis.skipped_after_dictation"_s), qPrintable(transcriptionEvents()));
        QCOMPARE(gtk->value(), sentence);

        // The checker is alive on that field: what the user types after the transcript is checked.
        QVERIFY(typeText(*user, u" I recieve it"_s));
        QVERIFY2(app->waitForLine(QRegularExpression(u"recieve → receive$"_s), appStepMilliseconds), qPrintable(app->printed()));
    }

    void cleanupTestCase() {
        app.reset();
        gtk.reset();
    }
};

int main(int argc, char **argv) {
    dz::test::TestEnvironment environment;
    if (!dz::test::useTestDesktop()) {
        qWarning("no headless desktop (run through ctest, which starts the desktop fixture)");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    dz::test::applicationReady();
    DesktopDictationTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktop_dictation.moc"
