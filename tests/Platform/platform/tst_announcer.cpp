// The simulated announcer: the announcer contract, and a record that keeps every line asked.
#include "Platform/Simulated/SimulatedAnnouncer.h"
#include "support/TestMain.h"
#include "support/contracts/AnnouncerContract.h"

// Runs the announcer contract on the simulated announcer, then checks that its record keeps
// repeated and empty lines in order until it is cleared.
class SimulatedAnnouncerTest : public dz::test::AnnouncerContract {
    Q_OBJECT
public:
    SimulatedAnnouncerTest()
        : AnnouncerContract([] {
              auto announcer = std::make_unique<dz::SimulatedAnnouncer>();
              // The raw pointer is taken before the move and stays valid only while the moved
              // announcer lives, so the record must not be read after that.
              const auto *record = announcer.get();
              return dz::test::AnnouncerUnderTest{std::move(announcer), [record] { return record->announcements(); }};
          }) {}

private Q_SLOTS:
    void keepsEveryLineUntilCleared() {
        dz::SimulatedAnnouncer announcer;
        // Announces through the interface, while the record is read from the concrete class.
        dz::Announcer &asSystem = announcer;
        asSystem.announce(QStringLiteral("Fixed 1 typo"));
        asSystem.announce(QStringLiteral("Fixed 1 typo")); // a repeat is a line of its own
        asSystem.announce(QString());
        QCOMPARE(announcer.announcements(), (QStringList{QStringLiteral("Fixed 1 typo"), QStringLiteral("Fixed 1 typo"), QString()}));
        announcer.clear();
        QVERIFY(announcer.announcements().isEmpty());
    }
};

DZ_TEST_MAIN(SimulatedAnnouncerTest)
#include "tst_announcer.moc"
