// The recap's words against hand-made weeks, and the share folder against names planted by
// someone else before the first share.
#include "support/GuiTestMain.h"

#include "DazEvizaCore/Files/PrivateFolder.h"
#include "Features/Share/ShareCard.h"
#include "Features/Share/WrappedCopy.h"
#include "DazEvizaUI/ZuvEnvironment.h"
#include "Features/MenuBar/MenuBarViews.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

// Makes ZezizWrapped usable as a test data column and in QFETCH. It stands at global scope with
// the full name, ahead of the first use in facts_data().
Q_DECLARE_METATYPE(dz::ZezizWrapped)

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace dz {

namespace {

// The texts end in Z, which makes them UTC. Without an offset Qt::ISODate reads local time, and
// the results would then depend on the machine's zone.
WallTime at(const QString &iso) {
    return WallTime(std::chrono::milliseconds(QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch()));
}

// The result of Calendar::make is dereferenced at once, so pass only a locale and zone that it can
// build a calendar from.
Calendar calendar(const QString &locale, const QString &zone) {
    return *Calendar::make(locale, zone);
}

// The end is 7 × 24 hours after the start, not the same clock time a week later. From
// 2026-03-08T05:00Z, midnight in New York, the week ends at 1 AM local time on the 15th, because
// the clocks moved in between.
ZezizWrapped week(WallTime start) {
    ZezizWrapped wrapped;
    wrapped.week = DateInterval{start, std::chrono::hours(24 * 7)};
    return wrapped;
}

// lstat reports on a link itself and not on its target, so S_ISREG on the result fails while a
// link still stands at the path. The result keeps the file type bits, and callers mask with 07777
// for the permissions. An unreadable path gives 0, which matches none of the expected modes.
mode_t modeOf(const QString &path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode : 0;
}

} // namespace

class ShareReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void facts_data() {
        QTest::addColumn<ZezizWrapped>("wrapped");
        QTest::addColumn<QStringList>("texts");
        const ZezizWrapped empty = week(at(u"2026-01-12T00:00:00Z"_s));
        // A typo put into a template by one arg() call and followed by a second arg() for the
        // count would have its own %1 filled: “<b>3%n</b>”. The expected text shows that this does
        // not happen.
        QTest::newRow("markup and percent signs stay the user's text") << [&] {
            auto w = empty;
            w.topTypo = ZezizWrapped::TypoPair{u"<b>%1%n</b>"_s, u"x"_s, 3};
            w.mostFixedWord = ZezizWrapped::Tally{u"<img src=x>%2"_s, 2};
            return w;
        }() << QStringList{u"You typed “<b>%1%n</b>” 3 times"_s, u"Most-fixed word: <img src=x>%2"_s};
        // Only the language part of a code counts, and its case does not matter. Entries that end
        // up with the same name are not merged, so en-US and EN give "English" twice.
        QTest::newRow("codes with a script or region are named by their language") << [&] {
            auto w = empty;
            w.languages = {{u"zh-Hans"_s, 2}, {u"en-US"_s, 1}, {u"EN"_s, 1}};
            return w;
        }() << QStringList{u"Written in Chinese, English, English"_s};
        // Hours run from 0 to 23, so 24 is the first value past the end. The fact is dropped
        // rather than wrapped round to midnight.
        QTest::newRow("hour out of range is left out") << [&] {
            auto w = empty;
            w.worstHour = 24;
            return w;
        }() << QStringList{};
    }
    // The texts are compared as one ordered list, so a missing, extra or misplaced fact fails the
    // row.
    void facts() {
        QFETCH(ZezizWrapped, wrapped);
        QFETCH(QStringList, texts);
        QStringList got;
        for (const auto &fact : WrappedCopy::facts(wrapped, calendar(u"en_GB"_s, u"UTC"_s), QLocale(u"en_GB"_s))) {
            got.append(fact.text);
        }
        QCOMPARE(got, texts);
    }

    // The week starts on the day the clocks jump: the hour that does not exist reads as the next
    // one, the zone and locale being the ones passed in, with ICU's narrow space before "AM".
    void typoHourAcrossDaylightSaving_data() {
        QTest::addColumn<QString>("start");
        QTest::addColumn<qint64>("hour");
        QTest::addColumn<QString>("text");
        // New York is at UTC-5 until 2 AM that day, so 05:00Z is local midnight. Counting 15 hours
        // on from there would give 4 PM, since the day has only 23 hours. The expected 3 PM shows
        // that the hour is set on the clock and not added up.
        QTest::newRow("afternoon of the spring change") << u"2026-03-08T05:00:00Z"_s << qint64(15) << u"Typo o’clock: 3:00\u202FPM"_s;
        // Midnight is 04:00Z here, still in summer time. 1 AM comes at 05:00Z and again at 06:00Z,
        // and both read the same, so the row holds whichever of the two is picked.
        QTest::newRow("repeated 1 AM") << u"2026-11-01T04:00:00Z"_s << qint64(1) << u"Typo o’clock: 1:00\u202FAM"_s;
    }
    void typoHourAcrossDaylightSaving() {
        QFETCH(QString, start);
        QFETCH(qint64, hour);
        QFETCH(QString, text);
        auto wrapped = week(at(start));
        wrapped.worstHour = hour;
        const auto facts = WrappedCopy::facts(wrapped, calendar(u"en_US"_s, u"America/New_York"_s), QLocale(u"en_US"_s));
        // A failed QCOMPARE leaves the function, so first() below is reached only with one fact in
        // the list.
        QCOMPARE(facts.size(), 1);
        QCOMPARE(facts.first().symbol, u"clock.fill"_s);
        QCOMPARE(facts.first().text, text);
    }

    void range_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("text");
        QTest::newRow("en_US") << u"en_US"_s << u"Jan 12 \u2013 Jan 18"_s;
        QTest::newRow("en_GB") << u"en_GB"_s << u"12 Jan \u2013 18 Jan"_s;
        QTest::newRow("de_DE") << u"de_DE"_s << u"12. Jan. \u2013 18. Jan."_s;
    }
    void range() {
        QFETCH(QString, locale);
        QFETCH(QString, text);
        // Monday 00:00 in Berlin to the next Monday 00:00: the last second is Sunday's.
        const Calendar berlin = calendar(locale, u"Europe/Berlin"_s);
        // Berlin is at UTC+1 in January, so 23:00Z on the 11th is the start of the 12th there.
        // Read in UTC the range would begin on 11 January, so the rows also show that the
        // calendar's zone is applied.
        const DateInterval monday{at(u"2026-01-11T23:00:00Z"_s), std::chrono::hours(24 * 7)};
        QCOMPARE(WrappedCopy::range(monday, berlin, QLocale(locale)), text);
    }

    // The share message keeps the typed word as it is, whatever it holds.
    void messageKeepsHostileText() {
        auto wrapped = week(at(u"2026-01-12T00:00:00Z"_s));
        // The message prints the total as plain digits; no thousands separators are expected,
        // whatever the locale.
        wrapped.total = 1234567;
        wrapped.topTypo = ZezizWrapped::TypoPair{u"<b>%3</b>"_s, u"x"_s, 2};
        QCOMPARE(ShareCard::shareMessage(ShareCardContent::wrapped(wrapped)),
                 u"My week with DazEviza: 1234567 typos eaten, “<b>%3</b>” 2× 🐹✍️"_s);
        FixStats stats;
        stats.total = 1;
        QCOMPARE(ShareCard::shareMessage(ShareCardContent::stats(stats)), u"DazEviza squashed 1 of my typos 🐹✍️"_s);
    }

    // Names someone else put at the folder's place first: each refused, nothing written through.
    void plantedFolder_data() {
        QTest::addColumn<QString>("plant");
        // QFileInfo::exists() follows links and reports false for this one, so an existence check
        // alone would take the name to be free.
        QTest::newRow("a dangling link") << u"dangling"_s;
    }
    void plantedFolder() {
        QFETCH(QString, plant);
        QTemporaryDir root;
        const QString path = root.path() + u"/DazEviza"_s;
        const QString victim = root.path() + u"/victim"_s;
        QVERIFY(QDir().mkdir(victim));
        if (plant == u"file"_s) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(QFile::link(plant == u"link"_s ? victim : root.path() + u"/nowhere"_s, path));
        }
        QVERIFY(!ownPrivateFolder(path));
        // A refusal is not enough by itself. These two checks also show that nothing was made
        // behind the link before the call gave up.
        QVERIFY(QDir(victim).isEmpty());
        QVERIFY(!QFileInfo::exists(root.path() + u"/nowhere"_s));
    }

    void folderModes() {
        QTemporaryDir root;
        // The parent "a" does not exist yet, so the call has to create the missing parents too.
        const QString made = root.path() + u"/a/DazEviza"_s;
        // value_or turns a refusal into an empty string, which fails the comparison instead of
        // dereferencing an empty optional.
        QCOMPARE(ownPrivateFolder(made).value_or(QString()), made);
        QCOMPARE(modeOf(made) & 07777, mode_t(0700));
        const QString open = root.path() + u"/open"_s;
        QVERIFY(QDir().mkdir(open));
        // mkdir's mode is cut down by the umask, so the wide mode is set explicitly. The folder
        // belongs to the user running the test, and is therefore accepted and tightened to 0700
        // instead of being refused.
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
        QVERIFY(ownPrivateFolder(open));
        QCOMPARE(modeOf(open) & 07777, mode_t(0700));
        // Without a runtime folder the path lies in the temporary folder that all users share, so
        // the effective user id keeps their names apart: user 1000 gets /tmp/DazEviza-1000.
        QCOMPARE(sharedPrivateFolderPath(QString(), u"/tmp"_s), u"/tmp/DazEviza-"_s + QString::number(::geteuid()));
        QCOMPARE(sharedPrivateFolderPath(u"/run/user/7"_s, u"/tmp"_s), u"/run/user/7/DazEviza"_s);
        // A runtime folder that is not absolute is not one (the base directory rules say to
        // ignore it): the card must not land beside wherever the process was started.
        QCOMPARE(sharedPrivateFolderPath(u"run"_s, u"/tmp"_s), u"/tmp/DazEviza-"_s + QString::number(::geteuid()));
    }

    // A link or a file planted at a card's name is replaced, never written through; two shares
    // leave one file of mode 0600.
    void plantedCardNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("wrapped");
        // The file name is fixed for each kind of card, which is what lets a name be planted ahead
        // of the first share.
        QTest::newRow("stats") << u"DazEviza-typos-squashed.png"_s << false;
        QTest::newRow("wrapped") << u"DazEviza-wrapped.png"_s << true;
    }
    void plantedCardNames() {
        QFETCH(QString, name);
        QFETCH(bool, wrapped);
        QTemporaryDir root;
        const QString folder = root.path() + u"/share"_s;
        QVERIFY(ownPrivateFolder(folder));
        const QString victim = root.path() + u"/victim.png"_s;
        {
            // The inner scope closes the file, so "keep" is on disk before anything is rendered.
            QFile file(victim);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("keep");
        }
        // The link leads to a real file: writing through it would overwrite "keep", which is read
        // back at the end.
        QVERIFY(QFile::link(victim, folder + u"/"_s + name));
        registerMenuBarViews();
        // Declared before the renderer that is given it, so it is destroyed after it.
        QQmlEngine engine;
        setUpZuvEngine(engine, nullptr);
        ShareCardRenderer::Context context;
        // Fixed calendar, locale and folder keep the card independent of the machine's settings
        // and out of the user's own folders.
        context.calendar = [] { return *Calendar::make(u"en_GB"_s, u"UTC"_s); };
        context.locale = [] { return QLocale(u"en_GB"_s); };
        context.folder = [folder]() -> QString { return folder; };
        ShareCardRenderer renderer(engine, context);
        FixStats stats;
        stats.total = 1234567;
        auto recap = week(at(u"2026-01-12T00:00:00Z"_s));
        recap.total = 5;
        // Two hundred wide letters plus markup are far more than a line holds. The size check
        // below shows that the picture keeps its 1080 × 1350 pixels all the same.
        recap.topTypo = ZezizWrapped::TypoPair{QString(200, u'W') + u"<img src=x>"_s, u"x"_s, 9};
        const ShareCardContent content = wrapped ? ShareCardContent::wrapped(recap) : ShareCardContent::stats(stats);
        // The first round meets the planted link and the second meets the card left by the first;
        // both must end in the same path, type and mode.
        for (int round = 0; round < 2; ++round) {
            const auto path = renderer.renderPNG(content);
            QVERIFY(path);
            QCOMPARE(*path, folder + u"/"_s + name);
            QVERIFY(S_ISREG(modeOf(*path)));
            QCOMPARE(modeOf(*path) & 07777, mode_t(0600));
            QCOMPARE(QImage(*path).size(), QSize(1080, 1350));
        }
        // Hidden entries are listed as well, so a leftover temporary file with a dot name would
        // fail this too.
        QCOMPARE(QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden), QStringList{name});
        QFile kept(victim);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
    }
};

} // namespace dz


// The .moc include below belongs to this: a Q_OBJECT class defined in a .cpp file needs its
// generated meta-object code included there.
DZ_TEST_GUI_MAIN(dz::ShareReviewTest)
#include "tst_share_review.moc"
