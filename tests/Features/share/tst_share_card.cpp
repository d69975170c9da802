// The share cards: captions, messages and log fields; the card drawn offscreen into a PNG of
// 1080 × 1350 in the private share folder (0700, the file 0600, one file per kind), and that
// folder refused when someone planted a file or a link at its name; the Share button's events
// for each outcome of our own picker, and the same flow without a log.
#include "Features/Share/ShareButtonModel.h"
#include "Features/Share/ShareCard.h"
#include "DazEvizaCore/Files/PrivateFolder.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "support/GuiTestMain.h"
#include "support/LogRecorder.h"
#include "support/ui/Gallery.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace dz;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Goes through milliseconds since the epoch. The strings used here end in Z, so the result is the
// same in whatever time zone the tests run.
WallTime at(const QString &iso) {
    return WallTime(std::chrono::milliseconds(QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch()));
}

// Builds a recap of the seven days from Monday 12 January 2026, midnight UTC. The fields not set
// here keep their defaults, and a test fills in those it needs.
ZezizWrapped recap(qint64 total, std::optional<ZezizWrapped::TypoPair> typo = std::nullopt) {
    ZezizWrapped wrapped;
    wrapped.week = {at(u"2026-01-12T00:00:00Z"_s), std::chrono::hours(24 * 7)};
    wrapped.total = total;
    wrapped.topTypo = std::move(typo);
    return wrapped;
}

// Uses lstat, so a link is described by its own mode and not by that of its target. The mask drops
// the file type bits and keeps the permissions. A path that can't be read gives 0, which matches
// neither 0700 nor 0600 and so fails the comparison.
mode_t modeOf(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Takes the place of the desktop's opener: it keeps the URL and launches nothing, so the "Open
// Image" rows run without another program.
class RecordingOpener : public UrlOpener {
public:
    bool openUrl(const QUrl &url) override {
        opened.append(url);
        return answer;
    }
    QList<QUrl> opened;
    // Set to false before the share to make opening fail, which ends the flow in share.failed.
    bool answer = true;
};

} // namespace

// Lets the content travel in a QVariant, as a column of texts_data and through QFETCH. The macro
// has to stand at global scope, outside the unnamed namespace above.
Q_DECLARE_METATYPE(ShareCardContent)

class ShareCardTest : public QObject {
    Q_OBJECT
private:
    std::unique_ptr<test::KitEngine> kit;
    std::unique_ptr<QTemporaryDir> base;

    // Fixes calendar, time zone and locale, so that dates and numbers on the card don't follow the
    // machine's settings. The folder is captured by value because the renderer may call the
    // function after this parameter is gone.
    ShareCardRenderer::Context context(const QString &folder) {
        ShareCardRenderer::Context c;
        c.calendar = [] { return *Calendar::make(u"en_US"_s, u"UTC"_s); };
        c.locale = [] { return QLocale(u"en_US"_s); };
        c.folder = [folder] { return folder; };
        return c;
    }

private Q_SLOTS:
    // Qt Test calls this before each row of a table and not just once per slot. Each row therefore
    // starts with an empty directory, and plantedNames can use the same folder name every time.
    void init() {
        kit = std::make_unique<test::KitEngine>();
        base = std::make_unique<QTemporaryDir>();
    }
    // Runs after a failed row too. Resetting the directory deletes it with everything a test
    // rendered or planted there.
    void cleanup() {
        kit.reset();
        base.reset();
    }

    // The braces hold the total first and this week's count second, while the row name "3/40" has
    // them the other way round. This week's count is used when it isn't zero, so {40, 3} gives 3
    // "this week" and {12, 0} gives 12 "so far". With both at zero the caption stays with "this
    // week". The caption turns singular at 1, the message does not.
    void texts_data() {
        QTest::addColumn<ShareCardContent>("content");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("message");
        QTest::addRow("0/0") << ShareCardContent::stats({0, 0, {}}) << u"typos squashed this week"_s
                             << u"DazEviza squashed 0 of my typos 🐹✍️"_s;
        QTest::addRow("3/40") << ShareCardContent::stats({40, 3, {}}) << u"typos squashed this week"_s
                              << u"DazEviza squashed 3 of my typos 🐹✍️"_s;
        QTest::addRow("1 this week") << ShareCardContent::stats({40, 1, {}}) << u"typo squashed this week"_s
                                     << u"DazEviza squashed 1 of my typos 🐹✍️"_s;
        QTest::addRow("total 1") << ShareCardContent::stats({1, 0, {}}) << u"typo squashed so far"_s
                                 << u"DazEviza squashed 1 of my typos 🐹✍️"_s;
        QTest::addRow("total 12") << ShareCardContent::stats({12, 0, {}}) << u"typos squashed so far"_s
                                  << u"DazEviza squashed 12 of my typos 🐹✍️"_s;
        // The card says "typo eaten", the message keeps "typos eaten".
        QTest::addRow("recap of 1") << ShareCardContent::wrapped(recap(1)) << u"typo eaten"_s
                                    << u"My week with DazEviza: 1 typos eaten 🐹✍️"_s;
        // The typo is the user's own text and must come through unchanged. With chained arg()
        // calls, the "%2" inside it would be taken for a placeholder and swallow the next value;
        // the tags must likewise stay as plain characters.
        QTest::addRow("recap with a typo")
            << ShareCardContent::wrapped(recap(7, ZezizWrapped::TypoPair{u"%2 <i>teh</i>"_s, u"the"_s, 3}))
            << u"typos eaten"_s << u"My week with DazEviza: 7 typos eaten, “%2 <i>teh</i>” 3× 🐹✍️"_s;
    }
    void texts() {
        QFETCH(ShareCardContent, content);
        QFETCH(QString, caption);
        QFETCH(QString, message);
        const QVariantMap card = ShareCard::cardModel(content, *Calendar::make(u"en_US"_s, u"UTC"_s), QLocale(u"en_US"_s));
        QCOMPARE(card.value(u"caption"_s).toString(), caption);
        QCOMPARE(ShareCard::shareMessage(content), message);
    }

    // The field lists are compared whole, so an added or dropped field fails. "count" is the
    // number the card shows: for a total of 40 with 3 this week it is 3, and both source numbers
    // are logged beside it.
    void metadata() {
        QCOMPARE(ShareCardContent::stats({40, 3, {}}).diagnosticMetadata(),
                 (DiagnosticFields{{u"kind"_s, u"stats"_s}, {u"count"_s, u"3"_s}, {u"week"_s, u"3"_s}, {u"total"_s, u"40"_s}}));
        ZezizWrapped wrapped = recap(5);
        wrapped.streakDays = 7;
        QCOMPARE(ShareCardContent::wrapped(wrapped).diagnosticMetadata(),
                 (DiagnosticFields{{u"kind"_s, u"wrapped"_s},
                                   {u"count"_s, u"5"_s},
                                   {u"streakDays"_s, u"7"_s},
                                   {u"weekStart"_s, u"2026-01-12T00:00:00Z"_s}}));
    }

    // Typo, most fixed word, worst hour, language and streak are all filled in, yet the card lists
    // four facts. The second model is built from the same recap with a streak one day shorter, so
    // the change of pose comes from the step between 6 and 7 days alone.
    void cardShowsFourFactsAndShadesFromSevenDays() {
        ZezizWrapped wrapped = recap(9, ZezizWrapped::TypoPair{u"teh"_s, u"the"_s, 2});
        wrapped.mostFixedWord = ZezizWrapped::Tally{u"the"_s, 2};
        wrapped.worstHour = 10;
        wrapped.languages = {{u"en"_s, 9}};
        wrapped.streakDays = 7;
        const auto calendar = *Calendar::make(u"en_US"_s, u"UTC"_s);
        QVariantMap card = ShareCard::cardModel(ShareCardContent::wrapped(wrapped), calendar, QLocale(u"en_US"_s));
        QCOMPARE(card.value(u"facts"_s).toList().size(), 4);
        QCOMPARE(card.value(u"pose"_s).toString(), u"ZezizShades"_s);
        wrapped.streakDays = 6;
        card = ShareCard::cardModel(ShareCardContent::wrapped(wrapped), calendar, QLocale(u"en_US"_s));
        QCOMPARE(card.value(u"pose"_s).toString(), u"ZezizCelebrate"_s);
        QCOMPARE(card.value(u"number"_s).toString(), u"9"_s);
    }

    // The first argument is preferred and belongs to one user, so the plain name is enough there.
    // When it is empty the folder goes below the second one, which users may share, and the
    // effective user id keeps their names apart: user 1000 gets /tmp/DazEviza-1000.
    void folderPaths() {
        QCOMPARE(sharedPrivateFolderPath(u"/run/user/1000"_s, u"/tmp"_s), u"/run/user/1000/DazEviza"_s);
        QCOMPARE(sharedPrivateFolderPath({}, u"/tmp"_s), u"/tmp/DazEviza-"_s + QString::number(::geteuid()));
    }

    void pngInThePrivateFolder() {
        const QString folder = base->path() + u"/DazEviza-test"_s;
        // The folder doesn't exist yet; rendering has to create it with the right mode.
        ShareCardRenderer renderer(kit->engine(), context(folder));
        const auto first = renderer.renderPNG(ShareCardContent::stats({1234567, 0, {}}));
        QVERIFY(first);
        QCOMPARE(*first, folder + u"/DazEviza-typos-squashed.png"_s);
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(*first), mode_t(0600));
        // The image is read into memory here, so it can still be compared after the second render
        // has replaced the file.
        const QImage image(*first);
        QCOMPARE(image.size(), QSize(1080, 1350));
        // Two shares of a kind leave one file, the later one.
        const auto second = renderer.renderPNG(ShareCardContent::stats({3, 3, {}}));
        QCOMPARE(second, first);
        // Hidden and system entries are counted as well, so a temporary file or a dangling link
        // left behind by the replacement would fail this.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::System | QDir::Hidden).size(), 1);
        QVERIFY(QImage(*second) != image);
        // A recap has a file name of its own and leaves the stats card in place, which makes two
        // files.
        QVERIFY(renderer.renderPNG(ShareCardContent::wrapped(recap(2))));
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 2);
    }

    // The part before the dash says where the name is planted, the part after it whether it is a
    // file or a link. plantedNames reads both from the string.
    void plantedNames_data() {
        QTest::addColumn<QString>("planted");
        QTest::addRow("file at the folder") << u"folder-file"_s;
        QTest::addRow("link at the folder") << u"folder-link"_s;
        QTest::addRow("link at the stats file") << u"stats-link"_s;
        QTest::addRow("link at the recap file") << u"wrapped-link"_s;
        QTest::addRow("file at the stats file") << u"stats-file"_s;
    }
    // A name someone else made first never takes the card nor redirects the write.
    void plantedNames() {
        QFETCH(QString, planted);
        const QString folder = base->path() + u"/DazEviza-test"_s;
        const QString victim = base->path() + u"/victim"_s;
        QVERIFY(QDir().mkpath(victim));
        // A folder that would pass every check but the link's own.
        QVERIFY(::chmod(QFile::encodeName(victim).constData(), 0700) == 0);
        // The bait is what a followed link would damage; its content and its being alone in the
        // folder are checked at the end.
        QFile bait(victim + u"/bait.png"_s);
        QVERIFY(bait.open(QIODevice::WriteOnly));
        bait.write("keep me");
        bait.close();
        if (planted == u"folder-file") {
            QFile file(folder);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else if (planted == u"folder-link") {
            // The target comes first and the name of the link second, so the share folder's name
            // now leads to the victim folder.
            QVERIFY(QFile::link(victim, folder));
        } else {
            QVERIFY(QDir().mkdir(folder));
            const QString name = planted.startsWith(u"stats") ? u"DazEviza-typos-squashed.png"_s : u"DazEviza-wrapped.png"_s;
            if (planted.endsWith(u"link")) {
                QVERIFY(QFile::link(victim + u"/bait.png"_s, folder + u'/' + name));
            } else {
                // This file gets the default permissions. The later check for 0600 thus shows that
                // the old file's mode wasn't carried over.
                QFile file(folder + u'/' + name);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("old");
            }
        }
        ShareCardRenderer renderer(kit->engine(), context(folder));
        // The kind of content has to match the planted name. Otherwise the card would go to the
        // other file name and the planted one would never be touched.
        const ShareCardContent content =
            planted.startsWith(u"wrapped") ? ShareCardContent::wrapped(recap(2)) : ShareCardContent::stats({4, 4, {}});
        const auto file = renderer.renderPNG(content);
        // A planted folder name is refused outright and no path comes back. A planted file inside
        // a folder of our own doesn't stop the share.
        if (planted.startsWith(u"folder")) {
            QVERIFY(!file);
        } else {
            // Our own folder: the planted name is replaced, never written through.
            QVERIFY(file);
            QCOMPARE(QFileInfo(*file).isSymLink(), false);
            QCOMPARE(modeOf(*file), mode_t(0600));
        }
        QFile check(victim + u"/bait.png"_s);
        QVERIFY(check.open(QIODevice::ReadOnly));
        QCOMPARE(check.readAll(), QByteArray("keep me"));
        // A card written through the folder link would appear here as a second file, even with the
        // bait unharmed.
        QCOMPARE(QDir(victim).entryList(QDir::Files).size(), 1);
    }

    // A folder that belongs to us but is open to others is tightened and accepted, not refused.
    // The mode is set with chmod because the umask would narrow the one given at creation.
    void openFolderIsClosed() {
        const QString folder = base->path() + u"/open"_s;
        QVERIFY(QDir().mkdir(folder));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0777) == 0);
        QVERIFY(ownPrivateFolder(folder));
        QCOMPARE(modeOf(folder), mode_t(0700));
    }

    // A "!" at the end of the service is a mark of this table for the failing variant, and the
    // test removes it before use. The outcome column is read by the last event: as itemCount after
    // share.completed and as errorCode after share.failed or share.cancelled. The dismissed row
    // doesn't use it. Copy counts 3 items, open and save 1.
    void pickerOutcomes_data() {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("outcome");
        const QStringList shown{u"share.tapped"_s, u"card.rendered"_s, u"picker.shown"_s};
        // An empty service stands for closing the picker without a choice.
        QTest::addRow("dismissed") << QString() << shown + QStringList{u"picker.dismissed"_s} << QString();
        QTest::addRow("copy") << u"Copy Image"_s << shown + QStringList{u"picker.service_chosen"_s, u"share.completed"_s}
                              << u"3"_s;
        QTest::addRow("open") << u"Open Image"_s << shown + QStringList{u"picker.service_chosen"_s, u"share.completed"_s}
                              << u"1"_s;
        QTest::addRow("open fails") << u"Open Image!"_s
                                    << shown + QStringList{u"picker.service_chosen"_s, u"share.failed"_s} << u"2"_s;
        QTest::addRow("save") << u"Save Image…"_s << shown + QStringList{u"picker.service_chosen"_s, u"share.completed"_s}
                              << u"1"_s;
        QTest::addRow("save cancelled") << u"Save Image…!"_s
                                        << shown + QStringList{u"picker.service_chosen"_s, u"share.cancelled"_s}
                                        << u"3072"_s;
    }
    void pickerOutcomes() {
        QFETCH(QString, service);
        QFETCH(QStringList, events);
        QFETCH(QString, outcome);
        const bool fails = service.endsWith(u'!');
        service.remove(u'!');
        test::LogRecorder recorder{kit->clock()};
        ShareCardRenderer renderer(kit->engine(), context(base->path() + u"/share"_s));
        SimulatedPasteboard pasteboard;
        auto opener = std::make_shared<RecordingOpener>();
        // This decides the "Open Image" rows. For saving, the same flag picks saveCancelled
        // further down.
        opener->answer = !fails;
        ShareButtonModel share(renderer, recorder.log, kit->clock(), {&pasteboard, opener});
        share.setContent(ShareCardContent::stats({40, 3, {}}));
        QCOMPARE(share.identifier(), u"menu.share"_s);
        QString requested;
        // The signal carries two URLs, and the second one names the file to save. Its name is kept
        // to check that the save dialog is offered the card's own file name.
        connect(&share, &ShareButtonModel::saveRequested, this,
                [&](const QUrl &, const QUrl &file) { requested = QFileInfo(file.toLocalFile()).fileName(); });
        // True means that the button is on screen and the picker has something to attach to;
        // offScreenAndWithoutALog covers false.
        share.share(true);
        QVERIFY(share.pickerOpen());
        share.chooseService(service);
        QVERIFY(!share.pickerOpen());
        // Saving takes two steps. The choice closes the picker and asks for a destination, and the
        // closing event is written once saveTo or saveCancelled answers.
        if (service == ShareButtonModel::saveService) {
            QCOMPARE(requested, u"DazEviza-typos-squashed.png"_s);
            if (fails) {
                share.saveCancelled();
            } else {
                share.saveTo(QUrl::fromLocalFile(base->path() + u"/saved.png"_s));
                QCOMPARE(QImage(base->path() + u"/saved.png"_s).size(), QSize(1080, 1350));
            }
        }
        QStringList names;
        const auto all = recorder.events();
        for (const auto &event : all) {
            // Other parts may write to the same log, so the order is checked among the share
            // events alone.
            if (event.subsystem == u"share") {
                names.append(event.name);
                // Every event carries the card's fields.
                QCOMPARE(event.metadata.value(u"kind"_s), u"stats"_s);
                QCOMPARE(event.metadata.value(u"count"_s), u"3"_s);
            }
        }
        QCOMPARE(names, events);
        // The closing event tells how the share ended, and its fields depend on which one it is: a
        // service for a dismissal, service and item count for a success, an error code otherwise.
        const auto last = recorder.named(events.last()).last();
        if (events.last() == u"picker.dismissed") {
            QCOMPARE(last.metadata.value(u"service"_s), u"none"_s);
        } else if (events.last() == u"share.completed") {
            QCOMPARE(last.metadata.value(u"service"_s), service);
            QCOMPARE(last.metadata.value(u"itemCount"_s), outcome);
        } else {
            QCOMPARE(last.metadata.value(u"errorCode"_s), outcome);
        }
        // value(0) returns an empty event when none was recorded, so a missing event fails the
        // comparison instead of reading past the end of the list.
        const auto rendered = recorder.named(u"card.rendered"_s).value(0);
        QCOMPARE(rendered.metadata.value(u"fileName"_s), u"DazEviza-typos-squashed.png"_s);
        QVERIFY(rendered.metadata.value(u"byteCount"_s).toLongLong() > 0);
        // The message can quote the user's typo, and it is looked up in the event's content, apart
        // from the metadata.
        QCOMPARE(recorder.named(u"picker.shown"_s).value(0).content.value(u"shareMessage"_s),
                 u"DazEviza squashed 3 of my typos 🐹✍️"_s);
        // Copying puts a single item on the pasteboard that holds both the picture and the
        // message, so the receiving program can take either. The picture is recognised by the
        // first bytes of the PNG signature.
        if (service == ShareButtonModel::copyService) {
            const auto items = pasteboard.items();
            QCOMPARE(items.size(), 1);
            QVERIFY(items[0].value(u"image/png"_s).startsWith("\x89PNG"));
            QVERIFY(QString::fromUtf8(items[0].value(QString(Pasteboard::plainTextType))).startsWith(u"DazEviza squashed 3"_s));
        }
    }

    void offScreenAndWithoutALog() {
        test::LogRecorder recorder{kit->clock()};
        ShareCardRenderer renderer(kit->engine(), context(base->path() + u"/share"_s));
        ShareButtonModel share(renderer, recorder.log, kit->clock(), {});
        share.setContent(ShareCardContent::wrapped(recap(2)));
        QCOMPARE(share.identifier(), u"wrapped.share"_s);
        share.share(false);
        // Without an anchor the flow ends in share.unavailable with this reason, and the picker
        // stays closed.
        QCOMPARE(recorder.named(u"share.unavailable"_s).value(0).metadata.value(u"reason"_s), u"anchor_missing"_s);
        QVERIFY(!share.pickerOpen());

        // A null log must not change the flow: the picker still opens and a service can be chosen,
        // here even with no pasteboard or opener supplied.
        ShareButtonModel quiet(renderer, nullptr, kit->clock(), {});
        quiet.setContent(ShareCardContent::wrapped(recap(2)));
        // Drops the events of the first button, so that the final check speaks for the quiet one
        // alone.
        recorder.clear();
        quiet.share(true);
        QVERIFY(quiet.pickerOpen());
        quiet.chooseService(u"Copy Image"_s);
        QVERIFY(recorder.events().isEmpty());
    }

    // A plain file holds the name of the share folder, so the renderer returns no path. The button
    // logs one card.render_failed with placeholder values, "none" and 0, and stops before the
    // picker.
    void refusedFolderIsARenderFailure() {
        test::LogRecorder recorder{kit->clock()};
        QFile file(base->path() + u"/taken"_s);
        QVERIFY(file.open(QIODevice::WriteOnly));
        ShareCardRenderer renderer(kit->engine(), context(base->path() + u"/taken"_s));
        ShareButtonModel share(renderer, recorder.log, kit->clock(), {});
        share.setContent(ShareCardContent::stats({1, 1, {}}));
        share.share(true);
        const auto failed = recorder.named(u"card.render_failed"_s);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0].metadata.value(u"fileName"_s), u"none"_s);
        QCOMPARE(failed[0].metadata.value(u"byteCount"_s), u"0"_s);
        QVERIFY(recorder.named(u"picker.shown"_s).isEmpty());
    }
};

DZ_TEST_GUI_MAIN(ShareCardTest)
#include "tst_share_card.moc"
