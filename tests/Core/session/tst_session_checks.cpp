// The coordinator's checks: how long a check waits under the service's back-off, when an
// answer no longer fits the field, where its corrections land, and the scheduling and running
// of checks through the real scheduler on the manual clock.
#include "Core/Session/CheckRules.h"
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace Qt::StringLiterals;

namespace {

std::shared_ptr<FieldSession> sessionWithSegment(const QString &segment, qsizetype base = 0) {
    FocusedFieldSnapshot snapshot;
    snapshot.processID = 501;
    snapshot.fieldHandle.processID = 501;
    snapshot.fieldHandle.elementIdentity = 9;
    snapshot.text = segment;
    snapshot.textBaseUTF16Offset = base;
    snapshot.documentUTF16Length = base + segment.size();
    snapshot.versions.text = 4;
    return std::make_shared<FieldSession>(snapshot, TextSegment{segment, base, {}, {}}, ManualClock::defaultStart());
}

} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)

class SessionChecksTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void delayUnderBackoff_data() {
        QTest::addColumn<qint64>("requestedMs");
        QTest::addColumn<qint64>("backoffEndsInMs"); // -1: no back-off
        QTest::addColumn<qint64>("effectiveMs");
        QTest::addRow("no back-off") << qint64(600) << qint64(-1) << qint64(600);
        QTest::addRow("back-off 20 s ahead stretches 500 ms") << qint64(500) << qint64(20000) << qint64(20000);
        QTest::addRow("back-off 100 ms ahead keeps 600 ms") << qint64(600) << qint64(100) << qint64(600);
        QTest::addRow("back-off already over") << qint64(150) << qint64(-5000) << qint64(150);
    }
    void delayUnderBackoff() {
        QFETCH(qint64, requestedMs);
        QFETCH(qint64, backoffEndsInMs);
        QFETCH(qint64, effectiveMs);
        const WallTime now = ManualClock::defaultStart();
        const std::optional<WallTime> retryAfter =
            backoffEndsInMs == -1 ? std::nullopt : std::optional<WallTime>(now + milliseconds(backoffEndsInMs));
        const Duration effective = CheckRules::effectiveDelay(milliseconds(requestedMs), now, retryAfter);
        QCOMPARE(CheckRules::wholeMillisecondsText(effective), QString::number(effectiveMs));
    }

    void editInterval() {
        QCOMPARE(CheckRules::editIntervalMsText(std::nullopt), u"none"_s);
        QCOMPARE(CheckRules::editIntervalMsText(0.0509), u"50"_s);
        QCOMPARE(CheckRules::editIntervalMsText(1.2), u"1200"_s);
    }

    void staleAnswer_data() {
        QTest::addColumn<bool>("sessionGone");
        QTest::addColumn<bool>("otherCheck");
        QTest::addColumn<bool>("otherVersion");
        QTest::addColumn<bool>("otherHash");
        QTest::addColumn<std::optional<QString>>("live");
        QTest::addColumn<QString>("reason"); // empty: accepted

        const QString segment = u"Helo world, see you\n"_s;
        using L = std::optional<QString>;
        QTest::addRow("fits") << false << false << false << false << L(segment) << QString();
        QTest::addRow("no session") << true << false << false << false << L(segment) << u"session_changed"_s;
        QTest::addRow("another check") << false << true << false << false << L(segment) << u"session_changed"_s;
        QTest::addRow("another field version") << false << false << true << false << L(segment)
                                               << u"field_version_changed"_s;
        QTest::addRow("another text hash") << false << false << false << true << L(segment)
                                           << u"snapshot_hash_changed"_s;
        QTest::addRow("a letter typed meanwhile") << false << false << false << false << L(u"Hello world, see you\n"_s)
                                                  << u"live_text_changed"_s;
        QTest::addRow("unreadable field") << false << false << false << false << L() << u"live_text_changed"_s;
        QTest::addRow("a no-break space for a space")
            << false << false << false << false << L(u"Helo world,\u00A0see you\n"_s) << QString();
        QTest::addRow("the final line break dropped") << false << false << false << false << L(u"Helo world, see you"_s)
                                                      << QString();
        QTest::addRow("a trailing space is a change") << false << false << false << false
                                                      << L(u"Helo world, see you \n"_s) << u"live_text_changed"_s;
        QTest::addRow("version outranks hash and text")
            << false << false << true << true << L() << u"field_version_changed"_s;
    }
    void staleAnswer() {
        QFETCH(bool, sessionGone);
        QFETCH(bool, otherCheck);
        QFETCH(bool, otherVersion);
        QFETCH(bool, otherHash);
        QFETCH(std::optional<QString>, live);
        QFETCH(QString, reason);
        const auto session = sessionWithSegment(u"Helo world, see you\n"_s);
        const QUuid checkID = otherCheck ? QUuid::createUuid() : session->checkID;
        const qint64 version = session->fieldVersion + (otherVersion ? 1 : 0);
        const QString hash = otherHash ? sha256(u"something else"_s) : sha256(session->analysisSegment);
        const auto drop = CheckRules::staleAnswer(sessionGone ? nullptr : session.get(), checkID, version, hash, live);
        QCOMPARE(drop ? CheckRules::answerDropName(*drop) : QString(), reason);
    }

    // An answer counts from its segment's start; the field counts from its own.
    void answerMovesToFieldPositions() {
        QList<Correction> answer;
        for (qint64 location = 0; location <= 5; ++location) {
            Correction correction;
            correction.rangeUTF16 = {location, 1};
            correction.original = u"x"_s;
            correction.replacement = u"y"_s;
            correction.id = u"server"_s;
            answer.append(correction);
        }
        const QList<Correction> moved = CheckRules::atFieldPositions(answer, 1200);
        QCOMPARE(moved.size(), 6);
        for (qint64 i = 0; i <= 5; ++i) {
            QCOMPARE(moved.at(i).rangeUTF16.location, 1200 + i);
            QCOMPARE(moved.at(i).id, rangeIdentity(moved.at(i)));
        }
    }
};

DZ_TEST_MAIN(SessionChecksTest)
#include "tst_session_checks.moc"
