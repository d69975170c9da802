// The fix journal's two files: formats, lenient reading, retention and cap, the streak kept
// beside the entries, failures that must not lose history, and writers in two processes.
#include "DazEvizaCore/Files/FileCoordination.h"
#include "DazEvizaCore/Models/FixJournal.h"
#include "DazEvizaCore/Time/ReferenceDate.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using Category = dz::CorrectionCategory;
using Day = dz::FixStreak::Day;

namespace {

// Day boundaries, and so streaks, depend on the time zone. One fixed zone keeps the expected days
// the same whatever zone the machine is set to.
dz::Calendar berlin() {
    return *dz::Calendar::make(QStringLiteral("de_DE"), QStringLiteral("Europe/Berlin"));
}

// Noon on a day of March 2026 in Berlin.
dz::WallTime march(int day) {
    // Noon is far from midnight and from the night-time clock change at the end of March, so tests
    // can add seconds or a few thousand entries one second apart without slipping into another
    // day.
    return *berlin().date(2026, 3, day, 12);
}

// The replacement is derived from the original, so the original alone identifies an entry. That is
// why most checks below compare lists of originals.
dz::FixJournalEntry entry(const QString &original, dz::WallTime date, Category category = Category::spelling,
                          std::optional<QString> language = std::nullopt) {
    return {original, original + QStringLiteral("!"), category, date, std::move(language)};
}

// A file that cannot be opened gives the same empty array as an empty file. Callers therefore
// compare with content that is not empty, or check existence separately.
QByteArray readFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folder first, so a test can plant a file before any record has run. QVERIFY
// returns from this helper alone: a failed open marks the test as failed, but the calling test
// goes on.
void writeFile(const QString &path, const QByteArray &data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data);
}

QByteArray encodedStreak(const dz::FixStreak &streak) {
    return *streak.encode();
}

// Qt Test turns a plain char pointer streamed into a data row into a QString, which would not
// match the QByteArray column. The explicit conversion keeps the types equal.
QByteArray journalElement(const char *json) {
    return QByteArray(json);
}

QStringList originals(const QList<dz::FixJournalEntry> &entries) {
    QStringList result;
    for (const auto &e : entries) {
        result.append(e.original);
    }
    return result;
}

// The parent passes the journal path to its children through this variable. Its absence also tells
// childRecordsBatches that it is not running as a child and should skip.
constexpr auto childPathVariable = "DZ_FIX_JOURNAL_CHILD_PATH";
constexpr auto childTagVariable = "DZ_FIX_JOURNAL_CHILD_TAG";
// Two children make 400 entries, far below the cap, so a missing entry in the two-process test can
// only mean a lost write and not trimming.
constexpr int batchesPerChild = 200;

} // namespace

// The macro specialises a Qt template, so these declarations must stand at global scope, outside
// the unnamed namespace and before the types are used as test columns.
Q_DECLARE_METATYPE(dz::FixJournalEntry)
Q_DECLARE_METATYPE(dz::FixJournalError::Kind)

class FixJournalTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_folder;
    // The object and its temporary folder live through all tests and data rows. Counting up gives
    // each call its own folder (case-1, case-2 and so on), so no row sees files left by another.
    int m_counter = 0;

    // A fresh journal path in a folder of its own, which does not exist yet.
    QString freshJournalPath() {
        return m_folder.path() + QStringLiteral("/case-") + QString::number(++m_counter)
            + QStringLiteral("/DazEviza/fix-journal.json");
    }

private Q_SLOTS:
    void streakFileSitsBesideTheJournal_data() {
        QTest::addColumn<QString>("journal");
        QTest::addColumn<QString>("streak");
        QTest::addRow("the journal's name") << u"/a/b/fix-journal.json"_qs << u"/a/b/fix-journal.streak.json"_qs;
        QTest::addRow("no extension") << u"/a/b/journal"_qs << u"/a/b/journal.streak.json"_qs;
        // The extension has to be looked for after the last slash. Cutting at the last dot of the
        // whole path would turn /a.d/journal into /a.streak.json, in another folder.
        QTest::addRow("a dot in a folder name only") << u"/a.d/journal"_qs << u"/a.d/journal.streak.json"_qs;
        // Cutting at the first dot of the name would give x.streak.json, and x.tar.gz would then
        // share a streak file with x.zip.
        QTest::addRow("only the last extension goes") << u"/a/x.tar.gz"_qs << u"/a/x.tar.streak.json"_qs;
    }
    void streakFileSitsBesideTheJournal() {
        QFETCH(QString, journal);
        QFETCH(QString, streak);
        QCOMPARE(dz::FixJournal(journal).streakURL(), streak);
    }

    void anEmptyBatchTouchesNothing() {
        const QString path = freshJournalPath();
        const dz::FixJournal journal(path);
        // An empty batch counts as success, not as an error, and returns before the folder, the
        // lock or either file is made.
        QVERIFY(journal.record({}, march(10), berlin()));
        // Reading a journal whose folder is missing creates nothing either.
        QVERIFY(journal.entries().isEmpty());
        QVERIFY(!journal.streak());
        // Checks the folder and not the journal file, so a stray lock file or streak file would be
        // caught as well.
        QVERIFY(!QFileInfo::exists(QFileInfo(path).absolutePath()));
    }

    void theFirstRecordCreatesTheFolderAndBothFiles() {
        const QString path = freshJournalPath();
        // The batch spans the formatting cases at once: a slash, a non-ASCII letter, a fraction of
        // a second, an entry without a language, and a day missing between two dates.
        const dz::FixJournal journal(path);
        const QList<dz::FixJournalEntry> batch{
            {u"and/or"_qs, u"and / or"_qs, Category::punctuation, march(9), u"en-US"_qs},
            entry(u"teh"_qs, march(11) + 250ms, Category::wordChoice),
            entry(u"Übel"_qs, march(12), Category::grammar, u"de"_qs),
        };
        QVERIFY(journal.record(batch, march(12), berlin()));

        QCOMPARE(journal.entries(), batch);
        // The fixes fall on the 9th, 11th and 12th. Nothing on the 10th breaks the run, so the
        // streak starts at the 11th and the fix of the 9th does not count, though its entry is
        // kept.
        QCOMPARE(journal.streak(), (dz::FixStreak{Day(2026, 3, 11), Day(2026, 3, 12)}));

        const QByteArray bytes = readFile(path);
        // The file format escapes the solidus and has no white space between tokens. Such details
        // are pinned because new entries may be spliced into existing bytes, which works only if
        // both come out in the same form. None of the texts in the batch contains a line break, a
        // colon or a comma, so a hit in the next check could come only from the layout.
        QVERIFY2(bytes.contains(R"("and\/or")"), bytes.constData());
        QVERIFY(!bytes.contains('\n') && !bytes.contains(": ") && !bytes.contains(", "));
        QVERIFY(bytes.contains(QStringLiteral("Übel").toUtf8()));
        const QJsonArray array = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(array.size(), 3);
        const QJsonObject second = array.at(1).toObject();
        QCOMPARE(second.value(u"category"_qs).toString(), u"word_choice"_qs);
        // A missing language is written by leaving the key out, not as null, although null is
        // accepted when reading.
        QVERIFY(!second.contains(u"language"_qs));
        // Dates are stored as seconds since the reference date, with a fraction. A quarter of a
        // second is exact in binary, so the value can be compared without a tolerance and the
        // entry read back equals the one recorded.
        QCOMPARE(second.value(u"date"_qs).toDouble(), dz::secondsSinceReferenceDate(march(11) + 250ms));
        QCOMPARE(array.at(2).toObject().value(u"language"_qs).toString(), u"de"_qs);

        const QJsonObject streak = QJsonDocument::fromJson(readFile(journal.streakURL())).object();
        // Comparing whole objects also fails on an extra member, which checking the three numbers
        // one by one would let pass.
        QCOMPARE(streak.value(u"first"_qs).toObject(),
                 (QJsonObject{{u"year"_qs, 2026}, {u"month"_qs, 3}, {u"day"_qs, 11}}));
        QCOMPARE(streak.value(u"last"_qs).toObject(),
                 (QJsonObject{{u"year"_qs, 2026}, {u"month"_qs, 3}, {u"day"_qs, 12}}));

        for (const QString &file : {path, journal.streakURL()}) {
            struct stat info {};
            // The journal holds pieces of the user's text, so both files must be readable and
            // writable by the owner alone. The mask removes the file type bits that stat returns
            // in the same field.
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &info), 0);
            QCOMPARE(info.st_mode & 0777, 0600u);
        }
    }

    void elementsAreReadOneByOne_data() {
        // Dates: 794822400 is 2026-03-10T08:00:00Z.
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<std::optional<dz::FixJournalEntry>>("read");
        // Builds the expected date with the same conversion from stored seconds, so rounding
        // cannot make an equal date look different.
        const auto at = [](double seconds) { return *dz::wallTimeFromReferenceSeconds(seconds); };
        const std::optional<dz::FixJournalEntry> none;
        QTest::addRow("complete")
            << journalElement(R"({"original":"a","replacement":"b","category":"grammar","date":794822400.5,"language":"fr"})")
            << std::optional(dz::FixJournalEntry(u"a"_qs, u"b"_qs, Category::grammar, at(794822400.5), u"fr"_qs));
        QTest::addRow("keys in another order, whole-second date")
            << journalElement(R"({"date":794822400,"category":"spelling","replacement":"b","original":"a"})")
            << std::optional(dz::FixJournalEntry(u"a"_qs, u"b"_qs, Category::spelling, at(794822400)));
        QTest::addRow("language null is no language")
            << journalElement(R"({"original":"a","replacement":"b","category":"spelling","date":794822400,"language":null})")
            << std::optional(dz::FixJournalEntry(u"a"_qs, u"b"_qs, Category::spelling, at(794822400)));
        // A category name that is not known keeps the entry and maps it to clarity. A category
        // that is missing or is not text, as in the rows further down, costs the whole entry.
        QTest::addRow("unknown category reads as clarity")
            << journalElement(R"({"original":"a","replacement":"b","category":"style","date":794822400})")
            << std::optional(dz::FixJournalEntry(u"a"_qs, u"b"_qs, Category::clarity, at(794822400)));
        QTest::addRow("solidus plain or escaped")
            << journalElement(R"({"original":"a/b","replacement":"a\/c","category":"spelling","date":794822400})")
            << std::optional(dz::FixJournalEntry(u"a/b"_qs, u"a/c"_qs, Category::spelling, at(794822400)));
        QTest::addRow("unknown keys are ignored")
            << journalElement(R"({"original":"a","replacement":"b","category":"spelling","date":794822400,"x":[1]})")
            << std::optional(dz::FixJournalEntry(u"a"_qs, u"b"_qs, Category::spelling, at(794822400)));
        QTest::addRow("no category") << journalElement(R"({"original":"a","replacement":"b","date":794822400})") << none;
        QTest::addRow("category as a number")
            << journalElement(R"({"original":"a","replacement":"b","category":3,"date":794822400})") << none;
        QTest::addRow("original null")
            << journalElement(R"({"original":null,"replacement":"b","category":"spelling","date":794822400})") << none;
        QTest::addRow("date as text")
            << journalElement(R"({"original":"a","replacement":"b","category":"spelling","date":"2026-03-10"})") << none;
        // 1e300 is a valid JSON number and a finite double, but no clock type can hold it. The
        // range has to be checked before the conversion, since casting such a value to an integer
        // count is undefined.
        QTest::addRow("date beyond any clock")
            << journalElement(R"({"original":"a","replacement":"b","category":"spelling","date":1e300})") << none;
        // Null means no language, but any other type that is not text rejects the element instead
        // of dropping just the language.
        QTest::addRow("language as a number")
            << journalElement(R"({"original":"a","replacement":"b","category":"spelling","date":794822400,"language":5})") << none;
        QTest::addRow("a number") << journalElement("5") << none;
        QTest::addRow("an array") << journalElement("[]") << none;
    }
    void elementsAreReadOneByOne() {
        QFETCH(QByteArray, element);
        QFETCH(std::optional<dz::FixJournalEntry>, read);
        const QByteArray valid = R"({"original":"ok","replacement":"OK","category":"spelling","date":794822400})";
        // The element under test sits between two valid ones, so a decoder that stops at the first
        // bad element would lose the last one. A rejected element must leave 2 entries and an
        // accepted one 3, with itself at index 1.
        const QByteArray array = "[" + valid + "," + element + "," + valid + "]";
        const auto decoded = dz::FixJournal::decode(array);
        QVERIFY(decoded);
        QCOMPARE(decoded->size(), read ? 3 : 2);
        if (read) {
            QCOMPARE(decoded->at(1), *read);
        }
    }

    // Leniency works per element, but the array around the elements has to parse. If the outermost
    // value is not an array, or the text breaks off, nothing is salvaged and the journal reads as
    // empty.
    void aDamagedJournalReadsAsEmpty_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addRow("an object") << QByteArray(R"({"entries":[]})");
        QTest::addRow("not JSON") << QByteArray("fix fix fix");
        QTest::addRow("cut short") << QByteArray(R"([{"original":"a","replacement":"b")");
        QTest::addRow("empty file") << QByteArray();
        QTest::addRow("invalid UTF-8") << QByteArray("[\"\xff\xfe\"]");
    }
    void aDamagedJournalReadsAsEmpty() {
        QFETCH(QByteArray, content);
        const QString path = freshJournalPath();
        writeFile(path, content);
        QVERIFY(dz::FixJournal(path).entries().isEmpty());
    }

    void theNextRecordKeepsOnlyWhatCouldBeRead() {
        const QString path = freshJournalPath();
        // Three elements: one readable with an unknown category and a null language, one without a
        // category, and a bare number. The second and third are dropped for good once the file is
        // rewritten.
        writeFile(path, R"([{"original":"kept","replacement":"b","category":"style","date":794822400,"language":null},)"
                        R"({"original":"lost","replacement":"b","date":794822400},5])");
        const dz::FixJournal journal(path);
        QVERIFY(journal.record({entry(u"new"_qs, march(10))}, march(10), berlin()));
        QCOMPARE(originals(journal.entries()), (QStringList{u"kept"_qs, u"new"_qs}));
        // The surviving entry is written back as it was understood: the unknown "style" has become
        // "clarity" and the null language is gone. Recording normalises old elements as well as
        // adding new ones.
        const QJsonObject kept = QJsonDocument::fromJson(readFile(path)).array().at(0).toObject();
        QCOMPARE(kept.value(u"category"_qs).toString(), u"clarity"_qs);
        QVERIFY(!kept.contains(u"language"_qs));
    }

    void retentionKeepsEntriesFromTheCutoffOn_data() {
        QTest::addColumn<dz::Duration>("age");
        QTest::addColumn<bool>("kept");
        // The cutoff itself belongs to the kept side: an entry is trimmed when it is older than
        // the retention, not when it is exactly as old.
        QTest::addRow("exactly 56 days old") << dz::Duration(dz::FixJournal::retention) << true;
        QTest::addRow("a millisecond older") << dz::Duration(dz::FixJournal::retention + 1ms) << false;
        QTest::addRow("a millisecond younger") << dz::Duration(dz::FixJournal::retention - 1ms) << true;
    }
    void retentionKeepsEntriesFromTheCutoffOn() {
        QFETCH(dz::Duration, age);
        QFETCH(bool, kept);
        // The odd nanoseconds make the stored date inexact. Near 8e8 seconds neighbouring doubles
        // lie about 119 ns apart, so the row at exactly 56 days also checks that a rounded date
        // does not fall behind the cutoff.
        const auto now = march(31) + 123456789ns;
        const dz::FixJournal stored(freshJournalPath());
        // Once from the file and once as part of the new batch.
        QVERIFY(stored.record({entry(u"old"_qs, now - age)}, now - age, berlin()));
        // The old entry was recorded with its own date as the current time, so it could not be
        // trimmed then. Only this second record sees it at the given age.
        QVERIFY(stored.record({entry(u"new"_qs, now)}, now, berlin()));
        QCOMPARE(originals(stored.entries()).contains(u"old"_qs), kept);

        const dz::FixJournal batch(freshJournalPath());
        QVERIFY(batch.record({entry(u"old"_qs, now - age), entry(u"new"_qs, now)}, now, berlin()));
        QCOMPARE(originals(batch.entries()).contains(u"old"_qs), kept);
    }

    void theCapKeepsTheNewestEntries_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("firstKept");
        // 5000 stored and 3 added make 5003, so entries 0 to 2 go and number 3 becomes the first.
        // The last row does the same inside one batch: of 5002, entries 0 and 1 go.
        QTest::addRow("full journal drops the oldest three") << 5000 << 3 << 3;
        QTest::addRow("exactly full keeps everything") << 4997 << 3 << 0;
        QTest::addRow("one batch larger than the cap") << 0 << 5002 << 2;
    }
    void theCapKeepsTheNewestEntries() {
        QFETCH(int, stored);
        QFETCH(int, added);
        QFETCH(int, firstKept);
        QList<dz::FixJournalEntry> all;
        for (int i = 0; i < stored + added; ++i) {
            all.append(entry(QString::number(i), march(20) + std::chrono::seconds(i)));
        }
        const QString path = freshJournalPath();
        // The stored part is written directly, so the record below is the only one under test. All
        // dates are about a day old at that time, well inside the retention, which leaves the cap
        // as the only reason to drop entries.
        writeFile(path, *dz::FixJournal::encode(all.first(stored)));
        const dz::FixJournal journal(path);
        QVERIFY(journal.record(all.sliced(stored), march(21), berlin()));
        const auto entries = journal.entries();
        QCOMPARE(entries.size(), std::min(stored + added, int(dz::FixJournal::maximumEntries)));
        QCOMPARE(entries.first().original, QString::number(firstKept));
        QCOMPARE(entries.last().original, QString::number(stored + added - 1));
    }

    void aLostStreakIsRebuiltFromEveryEntryBeforeTrimming() {
        // One fix a day for 57 days, the oldest of which this very record trims away.
        QList<dz::FixJournalEntry> daily;
        const auto today = march(31);
        // Counting down writes the oldest day first, the order a journal grows in. With today's
        // fix this makes 58 consecutive days, and no streak file exists to start from.
        for (int back = 57; back >= 1; --back) {
            daily.append(entry(QString::number(back), *berlin().addingDays(-back, today)));
        }
        const QString path = freshJournalPath();
        writeFile(path, *dz::FixJournal::encode(daily));
        const dz::FixJournal journal(path);
        QVERIFY(journal.record({entry(u"today"_qs, today)}, today, berlin()));
        // Rebuilding after trimming would lose the day 57 days back, which is past the 56-day
        // retention, and report 57 days. The expected first day is February 2; from there to March
        // 31, both ends counted, are 27 + 31 = 58 days.
        QCOMPARE(journal.streak(), (dz::FixStreak{Day(*berlin().addingDays(-57, today), berlin()), Day(2026, 3, 31)}));
        QCOMPARE(journal.streak()->days(today, berlin()), 58);
        QVERIFY(!originals(journal.entries()).contains(u"57"_qs));
    }

    void aStoredStreakIsExtendedNotRebuilt() {
        const QString path = freshJournalPath();
        const dz::FixJournal journal(path);
        // The journal is left empty, so a rebuild could find only the new fix of the 4th. A first
        // day of March 1 can come only from the streak file.
        writeFile(journal.streakURL(), encodedStreak({Day(2026, 3, 1), Day(2026, 3, 3)}));
        writeFile(path, "[]");
        QVERIFY(journal.record({entry(u"a"_qs, march(4))}, march(4), berlin()));
        QCOMPARE(journal.streak(), (dz::FixStreak{Day(2026, 3, 1), Day(2026, 3, 4)}));
    }

    void streakFileIsReadStrictly_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<std::optional<dz::FixStreak>>("streak");
        const std::optional<dz::FixStreak> none;
        QTest::addRow("valid, extra key ignored")
            << QByteArray(R"({"first":{"year":2026,"month":3,"day":1},"last":{"year":2026,"month":3,"day":2},"v":1})")
            << std::optional(dz::FixStreak{Day(2026, 3, 1), Day(2026, 3, 2)});
        // JSON does not separate 1 from 1.0, so a whole value is accepted however it is written,
        // while 1.5 is refused. Unlike in the journal, one bad member voids the whole streak,
        // because half a range has no meaning.
        QTest::addRow("whole number written with a fraction part")
            << QByteArray(R"({"first":{"year":2026,"month":3,"day":1.0},"last":{"year":2026,"month":3,"day":2}})")
            << std::optional(dz::FixStreak{Day(2026, 3, 1), Day(2026, 3, 2)});
        QTest::addRow("missing member")
            << QByteArray(R"({"first":{"year":2026,"month":3},"last":{"year":2026,"month":3,"day":2}})") << none;
        QTest::addRow("missing last") << QByteArray(R"({"first":{"year":2026,"month":3,"day":1}})") << none;
        QTest::addRow("fractional day")
            << QByteArray(R"({"first":{"year":2026,"month":3,"day":1.5},"last":{"year":2026,"month":3,"day":2}})") << none;
        QTest::addRow("day as text")
            << QByteArray(R"({"first":{"year":2026,"month":3,"day":"1"},"last":{"year":2026,"month":3,"day":2}})") << none;
        QTest::addRow("an array") << QByteArray("[]") << none;
        QTest::addRow("not JSON") << QByteArray("streak!") << none;
    }
    void streakFileIsReadStrictly() {
        QFETCH(QByteArray, content);
        QFETCH(std::optional<dz::FixStreak>, streak);
        // No journal is written here, so the result comes from the streak file alone. Reading a
        // bad streak file gives no streak and no error.
        const dz::FixJournal journal(freshJournalPath());
        writeFile(journal.streakURL(), content);
        QCOMPARE(journal.streak(), streak);
    }

    void clearLeavesAnEmptyArrayAndNoStreak_data() {
        QTest::addColumn<bool>("withStreak");
        QTest::addRow("with a streak file") << true;
        QTest::addRow("without a streak file") << false;
    }
    void clearLeavesAnEmptyArrayAndNoStreak() {
        QFETCH(bool, withStreak);
        const dz::FixJournal journal(freshJournalPath());
        QVERIFY(journal.record({entry(u"a"_qs, march(4))}, march(4), berlin()));
        // A streak that is already gone is the state clear wants, so its absence must not count as
        // a failed removal.
        if (!withStreak) {
            QVERIFY(QFile::remove(journal.streakURL()));
        }
        QVERIFY(journal.clear());
        QCOMPARE(readFile(journal.url()), QByteArray("[]"));
        QVERIFY(!QFileInfo::exists(journal.streakURL()));
    }

    void clearReplacesEvenAnUnparsableJournal() {
        const dz::FixJournal journal(freshJournalPath());
        writeFile(journal.url(), "garbage");
        QVERIFY(journal.clear());
        QCOMPARE(readFile(journal.url()), QByteArray("[]"));
    }

    void aJournalThatCannotBeReadIsLeftAlone_data() {
        QTest::addColumn<bool>("asDirectory");
        QTest::addRow("the journal path is a folder") << true;
        QTest::addRow("no permission to read") << false;
    }
    void aJournalThatCannotBeReadIsLeftAlone() {
        QFETCH(bool, asDirectory);
        // The permission row relies on the open being refused, and root is not refused. The folder
        // row works for every user.
        if (!asDirectory && ::geteuid() == 0) {
            QSKIP("permissions do not stop root from reading");
        }
        const dz::FixJournal journal(freshJournalPath());
        const QByteArray streak = encodedStreak({Day(2026, 3, 1), Day(2026, 3, 3)});
        writeFile(journal.streakURL(), streak);
        if (asDirectory) {
            QVERIFY(QDir().mkpath(journal.url() + u"/inside"_qs));
        } else {
            writeFile(journal.url(), *dz::FixJournal::encode({entry(u"history"_qs, march(3))}));
            // Leaves the file writable but not readable. A record that took a failed read for an
            // empty journal could then overwrite the history without meeting any obstacle.
            QVERIFY(QFile::setPermissions(journal.url(), QFile::WriteOwner));
        }

        const auto recorded = journal.record({entry(u"a"_qs, march(4))}, march(4), berlin());
        QVERIFY(!recorded);
        // A journal that cannot be read differs from one that cannot be parsed: its content may be
        // intact, so record gives up instead of starting a new one. Reading through entries still
        // just gives an empty list.
        QCOMPARE(recorded.error().kind, dz::FixJournalError::Kind::readJournal);
        QCOMPARE(recorded.error().error.code, asDirectory ? EISDIR : EACCES);
        QVERIFY(journal.entries().isEmpty());
        // The streak must not move on for a fix that was never stored, so the failed read has to
        // stop the record before the streak file is written.
        QCOMPARE(readFile(journal.streakURL()), streak);
        if (asDirectory) {
            QVERIFY(QFileInfo(journal.url()).isDir());
        } else {
            // Permissions are restored to show that the history survived, not just that an error
            // was reported.
            QVERIFY(QFile::setPermissions(journal.url(), QFile::ReadOwner | QFile::WriteOwner));
            QCOMPARE(originals(journal.entries()), QStringList{u"history"_qs});
        }
    }

    void anUnparsableJournalIsKeptAsideBeforeItIsReplaced() {
        const dz::FixJournal journal(freshJournalPath());
        const QByteArray damaged = R"({"was":"an array once"})";
        writeFile(journal.url(), damaged);
        const auto now = *dz::wallTimeFromReferenceSeconds(794822400); // 2026-03-10T08:00:00Z
        QVERIFY(journal.record({entry(u"a"_qs, now)}, now, berlin()));
        // The first record has put a valid array in place, so this one appends as usual and sets
        // nothing aside.
        QVERIFY(journal.record({entry(u"b"_qs, now)}, now, berlin()));
        QCOMPARE(originals(journal.entries()), (QStringList{u"a"_qs, u"b"_qs}));
        // The name carries the time passed to record, in UTC: 08:00 here, although the Berlin
        // calendar passed along would show 09:00.
        QCOMPARE(readFile(journal.url() + u".unreadable-20260310T080000Z"_qs), damaged);

        // A second damaged journal in the same second gets a name of its own.
        writeFile(journal.url(), "again");
        QVERIFY(journal.record({entry(u"c"_qs, now)}, now, berlin()));
        QCOMPARE(readFile(journal.url() + u".unreadable-20260310T080000Z"_qs), damaged);
        QCOMPARE(readFile(journal.url() + u".unreadable-20260310T080000Z-2"_qs), QByteArray("again"));
        // The entries a and b were overwritten along with the file, so they must not return from
        // what the journal object remembers of its earlier writes.
        QCOMPARE(originals(journal.entries()), QStringList{u"c"_qs});
    }

    void failuresReportWhatWasWritten_data() {
        QTest::addColumn<QString>("blocked");
        QTest::addColumn<bool>("clearing");
        QTest::addColumn<dz::FixJournalError::Kind>("kind");
        QTest::addColumn<bool>("journalWritten");
        // The rows follow the order of work: lock, then journal, then streak. A failure at the
        // lock leaves the journal as it was, while a failure at the streak comes after the journal
        // has already been changed, and the error kind tells the caller which of the two happened.
        QTest::addRow("the lock cannot be opened")
            << u"fix-journal.json.lock"_qs << false << dz::FixJournalError::Kind::coordination << false;
        QTest::addRow("the streak cannot be written")
            << u"fix-journal.streak.json"_qs << false << dz::FixJournalError::Kind::writeStreak << true;
        QTest::addRow("the streak cannot be removed")
            << u"fix-journal.streak.json"_qs << true << dz::FixJournalError::Kind::removeStreak << true;
    }
    void failuresReportWhatWasWritten() {
        QFETCH(QString, blocked);
        QFETCH(bool, clearing);
        QFETCH(dz::FixJournalError::Kind, kind);
        QFETCH(bool, journalWritten);
        const dz::FixJournal journal(freshJournalPath());
        const QByteArray before = *dz::FixJournal::encode({entry(u"history"_qs, march(3))});
        writeFile(journal.url(), before);
        // A non-empty folder in the way of a file.
        QVERIFY(QDir().mkpath(QFileInfo(journal.url()).absolutePath() + u"/"_qs + blocked + u"/x"_qs));

        const auto result = clearing ? journal.clear() : journal.record({entry(u"a"_qs, march(4))}, march(4), berlin());
        QVERIFY(!result);
        QCOMPARE(result.error().kind, kind);
        const QByteArray after = readFile(journal.url());
        QCOMPARE(after != before, journalWritten);
    }

    void aFolderThatCannotBeMadeFailsTheRecord() {
        const QString blocker = m_folder.path() + u"/a-file"_qs;
        writeFile(blocker, "x");
        // A regular file stands where a folder is needed, which gives ENOTDIR for root too, so no
        // skip is required here.
        const dz::FixJournal journal(blocker + u"/DazEviza/fix-journal.json"_qs);
        const auto result = journal.record({entry(u"a"_qs, march(4))}, march(4), berlin());
        QVERIFY(!result);
        QCOMPARE(result.error().kind, dz::FixJournalError::Kind::createFolder);
        QCOMPARE(result.error().error.code, ENOTDIR);
        QVERIFY(journal.entries().isEmpty());
        QVERIFY(!journal.streak());
    }

    void twoProcessesRecordingAtOnceKeepEveryEntry() {
        const QString path = freshJournalPath();
        // The folder is made in advance, so the two children compete for the files and not for
        // creating the folder.
        QVERIFY(dz::createFolder(QFileInfo(path).absolutePath()));
        QList<QProcess *> children;
        for (const QString &tag : {u"left"_qs, u"right"_qs}) {
            auto *child = new QProcess(this);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QString::fromLatin1(childPathVariable), path);
            environment.insert(QString::fromLatin1(childTagVariable), tag);
            child->setProcessEnvironment(environment);
            child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Starts this same test binary with the name of one slot as argument, so that each
            // child runs childRecordsBatches and nothing else.
            child->start(QCoreApplication::applicationFilePath(), {u"childRecordsBatches"_qs});
            children.append(child);
        }
        for (QProcess *child : children) {
            // Both children are already running, so waiting for them in turn does not put their
            // writes one after the other.
            QVERIFY(child->waitForFinished(240'000));
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child->exitCode(), 0);
        }
        const auto entries = dz::FixJournal(path).entries();
        // A lost update would not show in the exit codes: if both children read n entries and each
        // wrote back n + 1, both would succeed and one entry would be gone. The total and the
        // number of distinct names together rule out losses and duplicates.
        QCOMPARE(entries.size(), 2 * batchesPerChild);
        const QStringList names = originals(entries);
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 2 * batchesPerChild);
        for (int i = 0; i < batchesPerChild; ++i) {
            QVERIFY(names.contains(u"left-"_qs + QString::number(i)));
            QVERIFY(names.contains(u"right-"_qs + QString::number(i)));
        }
        QCOMPARE(dz::FixJournal(path).streak(), (dz::FixStreak{Day(2026, 3, 10), Day(2026, 3, 10)}));
    }

    void threadsOfOneProcessRecordingAtOnceKeepEveryEntry() {
        // The journal's user records each batch from a background task of its own.
        const QString path = freshJournalPath();
        QVERIFY(dz::createFolder(QFileInfo(path).absolutePath()));
        constexpr int threads = 4;
        constexpr int batches = 50;
        std::atomic<int> failures{0};
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            // The thread number is captured by value because the loop goes on changing it. The
            // rest is captured by reference, which holds since the threads are joined before those
            // variables go out of scope.
            workers.emplace_back([&, t] {
                const dz::FixJournal journal(path);
                const auto calendar = berlin();
                for (int i = 0; i < batches; ++i) {
                    const QString name = QString::number(t) + u"-"_qs + QString::number(i);
                    // Failures are counted rather than checked on the spot, because QVERIFY in a
                    // worker would return only from the lambda. The atomic counter is examined on
                    // the main thread after the joins.
                    if (!journal.record({entry(name, march(10))}, march(10), calendar)) {
                        ++failures;
                    }
                }
            });
        }
        // No check that could return early may stand between starting and joining: destroying a
        // std::thread that is still joinable ends the program.
        for (auto &worker : workers) {
            worker.join();
        }
        QCOMPARE(failures.load(), 0);
        const QStringList names = originals(dz::FixJournal(path).entries());
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), threads * batches);
    }

    // A journal remembers what it wrote and splices new entries into it; one that never does
    // reads, decodes and encodes the whole file each time. Both must leave the same bytes.
    void rememberingWritesWhatTheFullPathWrites_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<QByteArray>("start");    // "canonical", "spaced" or "damaged"
        QTest::addColumn<int>("batches");
        QTest::addColumn<int>("batchSize");
        QTest::addColumn<qint64>("stepSeconds");
        QTest::addColumn<int>("otherWriterEvery"); // 0: no one else writes
        QTest::addRow("empty start, batches of three") << 0 << QByteArray("canonical") << 12 << 3 << qint64(3600) << 0;
        QTest::addRow("full journal: the cap drops the oldest") << 5000 << QByteArray("canonical") << 6 << 2 << qint64(60) << 0;
        QTest::addRow("one batch beyond the cap") << 4990 << QByteArray("canonical") << 2 << 30 << qint64(1) << 0;
        // 300 entries over 60 days lie 4.8 hours apart, so each further day pushes five more past
        // the cutoff, and the remembered content has to shrink at the front while it grows at the
        // end.
        QTest::addRow("retention trims as the days pass") << 300 << QByteArray("canonical") << 20 << 1 << qint64(86400) << 0;
        QTest::addRow("a file another program formatted") << 50 << QByteArray("spaced") << 5 << 2 << qint64(10) << 0;
        QTest::addRow("a damaged element in the file") << 50 << QByteArray("damaged") << 5 << 2 << qint64(10) << 0;
        QTest::addRow("another writer between records") << 4998 << QByteArray("canonical") << 12 << 1 << qint64(30) << 3;
    }
    void rememberingWritesWhatTheFullPathWrites() {
        QFETCH(int, stored);
        QFETCH(QByteArray, start);
        QFETCH(int, batches);
        QFETCH(int, batchSize);
        QFETCH(qint64, stepSeconds);
        QFETCH(int, otherWriterEvery);
        const auto first = march(10);
        QList<dz::FixJournalEntry> history;
        // Dates run from oldest to newest. With 50 stored, entry 0 is 60 days old and entry 49 is
        // 1.2 days old. The product is computed in 64 bits, since 5,184,000 seconds times 5000
        // would overflow an int.
        for (int i = 0; i < stored; ++i) {
            // Spread over 60 days back, so retention has something to trim; some with a language.
            const auto date = first - std::chrono::seconds(qint64(60) * 86400 * (stored - i) / std::max(stored, 1));
            history.append(entry(u"old-"_qs + QString::number(i), date, Category::spelling,
                                 i % 3 ? std::optional(u"de"_qs) : std::nullopt));
        }
        // With nothing stored, no file is written at all, so that row starts from a missing
        // journal and not from an empty array.
        QByteArray initial = stored ? *dz::FixJournal::encode(history) : QByteArray();
        if (start == "spaced") {
            // Still valid JSON, but not in the encoder's layout. Appending to these bytes as they
            // are would keep the extra spaces, so the first record has to decode them and write
            // them anew.
            initial.replace("},{", "} , {");
            initial = "[ " + initial.mid(1);
        } else if (start == "damaged") {
            // Puts an element with a numeric original between each two neighbours, 49 of them for
            // 50 entries. They must vanish from the file on the first record, as they do when
            // everything is decoded.
            initial.replace("},{", R"(},{"original":7},{)");
        }
        const QString remembering = freshJournalPath();
        const QString full = freshJournalPath();
        if (!initial.isEmpty()) {
            writeFile(remembering, initial);
            writeFile(full, initial);
        }
        const dz::FixJournal fast(remembering);
        const dz::FixJournal slow(full, dz::FixJournal::Reuse::never);
        for (int b = 0; b < batches; ++b) {
            // Dates finer than the file keeps them: the file gives back a rounded time.
            const auto now = first + std::chrono::seconds(stepSeconds * b) + std::chrono::nanoseconds(123'456'789 + b);
            QList<dz::FixJournalEntry> batch;
            for (int k = 0; k < batchSize; ++k) {
                // Steps of 77 ns are finer than the roughly 119 ns between neighbouring doubles of
                // this size, so entries of one batch can end up with the same stored time.
                batch.append(entry(u"new-"_qs + QString::number(b) + u"-"_qs + QString::number(k),
                                   now + std::chrono::nanoseconds(k * 77), Category::grammar, u"en"_qs));
            }
            // With 3 this hits batches 1, 4, 7 and 10, never the first, so the remembering journal
            // already holds something that the foreign write makes stale. Both files get the same
            // foreign entry, or they could not be compared.
            if (otherWriterEvery && b % otherWriterEvery == 1) {
                // Another process's journal: it shares nothing with the two above.
                const QList<dz::FixJournalEntry> other{entry(u"other-"_qs + QString::number(b), now, Category::punctuation)};
                QVERIFY(dz::FixJournal(remembering, dz::FixJournal::Reuse::never).record(other, now, berlin()));
                QVERIFY(dz::FixJournal(full, dz::FixJournal::Reuse::never).record(other, now, berlin()));
            }
            QVERIFY(fast.record(batch, now, berlin()));
            QVERIFY(slow.record(batch, now, berlin()));
            const QByteArray written = readFile(remembering);
            // Comparing after each batch, not just at the end, catches a difference that later
            // trimming might remove again.
            QCOMPARE(written, readFile(full));
            // Joined by the store, the file is what the public encoder gives for its entries.
            const auto decoded = dz::FixJournal::decode(written);
            QVERIFY(decoded);
            QCOMPARE(written, *dz::FixJournal::encode(*decoded));
            QCOMPARE(readFile(fast.streakURL()), readFile(slow.streakURL()));
            // Two journals that both failed to add the batch would still match each other, so the
            // new entry itself is looked for.
            QVERIFY(written.contains(QByteArray("new-" + QByteArray::number(b) + "-0")));
        }
        if (otherWriterEvery) {
            QVERIFY(originals(fast.entries()).contains(u"other-1"_qs));
        }
        QCOMPARE(fast.entries(), slow.entries());
    }

    void aChangeInPlaceIsSeenEvenWithTheOldTimeAndSize() {
        const QString path = freshJournalPath();
        const dz::FixJournal journal(path);
        QVERIFY(journal.record({entry(u"aaa"_qs, march(10))}, march(10), berlin()));
        struct stat before {};
        QCOMPARE(::stat(QFile::encodeName(path).constData(), &before), 0);
        // Same inode, same size, the old modification time put back: only the status time moves.
        QByteArray bytes = readFile(path);
        // The replacement has the same length and also changes the text "aaa!", so the size stays
        // the same and the JSON stays valid.
        bytes.replace("aaa", "bbb");
        {
            // ReadWrite opens the existing file without truncating or replacing it. The block
            // closes it before the times are put back; a later flush would move the modification
            // time again.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QCOMPARE(file.write(bytes), bytes.size());
        }
        const timespec times[2] = {before.st_atim, before.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        // If the journal relied on size and modification time, it would splice onto its remembered
        // content and bring "aaa" back, undoing the other program's change.
        QVERIFY(journal.record({entry(u"ccc"_qs, march(10))}, march(10), berlin()));
        QCOMPARE(originals(journal.entries()), (QStringList{u"bbb"_qs, u"ccc"_qs}));
    }

    void aJournalRemovedOrReplacedIsReadAgain() {
        const QString path = freshJournalPath();
        const dz::FixJournal journal(path);
        QVERIFY(journal.record({entry(u"first"_qs, march(10))}, march(10), berlin()));
        QVERIFY(QFile::remove(path));
        // The file is gone, so what the journal remembers no longer counts: "first" must not come
        // back with the next record.
        QVERIFY(journal.record({entry(u"second"_qs, march(10))}, march(10), berlin()));
        QCOMPARE(originals(journal.entries()), QStringList{u"second"_qs});
        // A copy shares what the journal remembers; another journal does not.
        const dz::FixJournal copy = journal;
        QVERIFY(dz::FixJournal(path).record({entry(u"third"_qs, march(10))}, march(10), berlin()));
        // The shared memory still ends at "second", while the file now also holds "third". Writing
        // through the copy must notice this, and the original object must then see all three in
        // order.
        QVERIFY(copy.record({entry(u"fourth"_qs, march(10))}, march(10), berlin()));
        QCOMPARE(originals(journal.entries()), (QStringList{u"second"_qs, u"third"_qs, u"fourth"_qs}));
        QVERIFY(journal.clear());
        // Clearing has to reset the remembered content along with the file, or this record would
        // bring the earlier entries back.
        QVERIFY(journal.record({entry(u"fifth"_qs, march(10))}, march(10), berlin()));
        QCOMPARE(originals(journal.entries()), QStringList{u"fifth"_qs});
    }

    // The body of each child process of twoProcessesRecordingAtOnceKeepEveryEntry; skipped when
    // the binary runs as a whole.
    void childRecordsBatches() {
        const QString path = qEnvironmentVariable(childPathVariable);
        if (path.isEmpty()) {
            QSKIP("runs as a child process of twoProcessesRecordingAtOnceKeepEveryEntry");
        }
        const QString tag = qEnvironmentVariable(childTagVariable);
        const dz::FixJournal journal(path);
        const auto calendar = berlin();
        for (int i = 0; i < batchesPerChild; ++i) {
            // One record per entry makes the child take the lock 200 times, which gives the two
            // processes many chances to interleave. One large batch would give just one.
            const auto recorded = journal.record({entry(tag + u"-"_qs + QString::number(i), march(10))}, march(10), calendar);
            // The error is asked for only when the record failed, since a successful result holds
            // none.
            QVERIFY2(recorded, qPrintable(recorded ? QString() : recorded.error().diagnosticName()));
        }
    }
};

// The class with Q_OBJECT is defined in a source file, so the moc output has to be included after
// it; without that the test's meta-object would be missing at link time.
DZ_TEST_MAIN(FixJournalTest)
#include "tst_fix_journal.moc"
