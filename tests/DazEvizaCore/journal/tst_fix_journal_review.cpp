// The journal's short way (reusing what it last wrote) against its long way (reading and
// decoding the whole file every time): after every record both files must hold the same
// bytes, also when a recorded entry does not come back from the file as it went in, when the
// cap drops the oldest, and when another writer changes the file in between.
#include "DazEvizaCore/Models/FixJournal.h"

#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace std::chrono;

namespace {

QByteArray bytesOf(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return "<missing>";
    }
    return file.readAll();
}

dz::Calendar utc() { return *dz::Calendar::make(u"en_US"_s, u"UTC"_s); }

// 2026-12-16T00:00:00Z.
const dz::WallTime midnight{seconds(1797379200)};

dz::FixJournalEntry entry(QString original, dz::WallTime at) {
    return dz::FixJournalEntry(std::move(original), u"fixed"_s, dz::CorrectionCategory::spelling, at, u"en"_s);
}

using Batches = QList<QList<dz::FixJournalEntry>>;

} // namespace

Q_DECLARE_METATYPE(Batches)

class FixJournalReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reuseWritesWhatAFullReadWrites_data();
    void reuseWritesWhatAFullReadWrites();
    void capKeepsTheNewestInRecordOrder();
    void aForeignWriteInBetweenIsSeen();
    void plantedLinksAreNotWrittenThrough();
};

void FixJournalReviewTest::reuseWritesWhatAFullReadWrites_data() {
    QTest::addColumn<Batches>("batches");
    // Whether the streak file is removed by someone else before each record after the first
    // (the journal itself stays as it was, so the short way stays open).
    QTest::addColumn<bool>("dropStreakBetween");

    const dz::WallTime now = midnight + hours(12);
    QTest::newRow("plain entries") << Batches{{entry(u"a"_s, now)}, {entry(u"b"_s, now), entry(u"c"_s, now)},
                                              {entry(u"d"_s, now)}}
                                   << false;
    // Beyond the dates the file can give back: written, then skipped by every full read, so
    // the short way must not remember it either.
    QTest::newRow("a date the file cannot give back")
        << Batches{{entry(u"far"_s, dz::WallTime(seconds(qint64(9'100'000'000)))), entry(u"a"_s, now)},
                   {entry(u"b"_s, now)},
                   {entry(u"c"_s, now)}}
        << false;
    // A lone surrogate is written as U+FFFD; a NUL and an escape as JSON escapes.
    QTest::newRow("texts the file changes")
        << Batches{{entry(QString(QChar(0xD800)) + u"x"_s, now), entry(QString(QChar(0)) + u"\x1b"_s, now)},
                   {entry(u"b"_s, now)}}
        << false;
    QTest::newRow("streak file removed between records")
        << Batches{{entry(u"a"_s, midnight - hours(30))}, {entry(u"b"_s, midnight - hours(2))},
                   {entry(u"c"_s, now)}}
        << true;
}

void FixJournalReviewTest::reuseWritesWhatAFullReadWrites() {
    QFETCH(Batches, batches);
    QFETCH(bool, dropStreakBetween);
    QTemporaryDir dir;
    const dz::FixJournal fast(dir.path() + u"/fast/fix-journal.json"_s, dz::FixJournal::Reuse::lastWritten);
    const dz::FixJournal slow(dir.path() + u"/slow/fix-journal.json"_s, dz::FixJournal::Reuse::never);
    const dz::Calendar calendar = utc();
    for (qsizetype i = 0; i < batches.size(); ++i) {
        if (dropStreakBetween && i > 0) {
            QVERIFY(QFile::remove(fast.streakURL()));
            QVERIFY(QFile::remove(slow.streakURL()));
        }
        const dz::WallTime at = batches[i].last().date;
        const auto fastResult = fast.record(batches[i], std::max(at, midnight), calendar);
        const auto slowResult = slow.record(batches[i], std::max(at, midnight), calendar);
        QCOMPARE(fastResult.has_value(), slowResult.has_value());
        QCOMPARE(bytesOf(fast.url()), bytesOf(slow.url()));
        QCOMPARE(bytesOf(fast.streakURL()), bytesOf(slow.streakURL()));
    }
    QCOMPARE(fast.entries(), slow.entries());
}

void FixJournalReviewTest::capKeepsTheNewestInRecordOrder() {
    QTemporaryDir dir;
    const dz::FixJournal fast(dir.path() + u"/fast/fix-journal.json"_s);
    const dz::FixJournal slow(dir.path() + u"/slow/fix-journal.json"_s, dz::FixJournal::Reuse::never);
    const dz::Calendar calendar = utc();
    const dz::WallTime now = midnight + hours(12);
    int next = 0;
    // 5,000 in large batches, then small ones across the cap.
    for (int round = 0; round < 10; ++round) {
        QList<dz::FixJournalEntry> batch;
        for (int i = 0; i < 500; ++i) {
            batch.append(entry(QString::number(next++), now));
        }
        QVERIFY(fast.record(batch, now, calendar));
        QVERIFY(slow.record(batch, now, calendar));
    }
    for (int round = 0; round < 7; ++round) {
        const QList<dz::FixJournalEntry> batch{entry(QString::number(next++), now), entry(QString::number(next++), now)};
        QVERIFY(fast.record(batch, now, calendar));
        QVERIFY(slow.record(batch, now, calendar));
        QCOMPARE(bytesOf(fast.url()), bytesOf(slow.url()));
    }
    const QList<dz::FixJournalEntry> entries = fast.entries();
    QCOMPARE(entries.size(), dz::FixJournal::maximumEntries);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QCOMPARE(entries[i].original, QString::number(next - dz::FixJournal::maximumEntries + int(i)));
    }
}

void FixJournalReviewTest::aForeignWriteInBetweenIsSeen() {
    QTemporaryDir dir;
    const QString url = dir.path() + u"/fix-journal.json"_s;
    const dz::FixJournal mine(url);
    const dz::Calendar calendar = utc();
    const dz::WallTime now = midnight + hours(12);
    QVERIFY(mine.record({entry(u"mine 1"_s, now)}, now, calendar));
    // Another process, its own journal object: a new inode, also with the same size.
    const dz::FixJournal other(url, dz::FixJournal::Reuse::never);
    QVERIFY(other.record({entry(u"othr 1"_s, now)}, now, calendar));
    QVERIFY(mine.record({entry(u"mine 2"_s, now)}, now, calendar));
    // A change in place that keeps the size and the inode: the times tell.
    QByteArray bytes = bytesOf(url);
    bytes.replace("othr 1", "othr 2");
    {
        QFile file(url);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    QVERIFY(mine.record({entry(u"mine 3"_s, now)}, now, calendar));
    QStringList originals;
    for (const auto &e : mine.entries()) {
        originals.append(e.original);
    }
    QCOMPARE(originals, (QStringList{u"mine 1"_s, u"othr 2"_s, u"mine 2"_s, u"mine 3"_s}));
}

void FixJournalReviewTest::plantedLinksAreNotWrittenThrough() {
    QTemporaryDir dir;
    const QString url = dir.path() + u"/fix-journal.json"_s;
    const QString outside = dir.path() + u"/outside"_s;
    {
        QFile file(outside);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    const dz::FixJournal journal(url);
    const dz::Calendar calendar = utc();
    const dz::WallTime now = midnight + hours(12);

    // A link at the lock file: the record fails and nothing is written.
    QVERIFY(QFile::link(outside, dz::coordinationLockPath(url)));
    const auto locked = journal.record({entry(u"a"_s, now)}, now, calendar);
    QVERIFY(!locked);
    QCOMPARE(locked.error().kind, dz::FixJournalError::Kind::coordination);
    QCOMPARE(bytesOf(outside), QByteArray("keep me"));
    QVERIFY(!QFileInfo::exists(url));
    QVERIFY(QFile::remove(dz::coordinationLockPath(url)));

    // Links at the journal and at the streak file are replaced, never written through.
    QVERIFY(QFile::link(outside, url));
    QVERIFY(QFile::link(outside, journal.streakURL()));
    QVERIFY(journal.record({entry(u"b"_s, now)}, now, calendar));
    QCOMPARE(bytesOf(outside), QByteArray("keep me"));
    for (const QString &path : {url, journal.streakURL(), dz::coordinationLockPath(url)}) {
        QVERIFY2(!QFileInfo(path).isSymLink(), qPrintable(path));
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }
    QCOMPARE(journal.entries().size(), 1);
}

DZ_TEST_MAIN(FixJournalReviewTest)
#include "tst_fix_journal_review.moc"
