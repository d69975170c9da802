// Turning a suggestion down from the card: skipping it, adding its word to the dictionary,
// ignoring its rule. The preferences tell the coordinator about a new word or rule at once, as
// the composition root wires them.
#include "SessionTestSupport.h"
#include "support/TestMain.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The fixture's first check finds "Helo" (0, 4) and "wrld" (5, 4).
struct Shown {
    explicit Shown(SessionFixture &f) : f(f) {
        f.preferences->analysisConfigurationChanged = [&f] { f.coordinator->configurationDidChange(); };
        f.runFor(1s);
    }
    [[nodiscard]] QStringList visibleOriginals() const {
        QStringList originals;
        for (const Correction &correction : f.store->corrections()) {
            originals.append(correction.original);
        }
        return originals;
    }
    [[nodiscard]] QStringList presentedOriginals() const {
        QStringList originals;
        for (const Correction &correction : f.presenter.lastPresentation->corrections) {
            originals.append(correction.original);
        }
        return originals;
    }
    SessionFixture &f;
};

QList<DiagnosticEvent> outcomeRecords(SessionFixture &f) { return f.events(u"suggestion.outcome"_s); }

QList<DiagnosticEvent> outcomesOf(SessionFixture &f, const QString &original) {
    QList<DiagnosticEvent> found;
    for (const DiagnosticEvent &record : outcomeRecords(f)) {
        if (record.content.value(u"original"_s) == original) {
            found.append(record);
        }
    }
    return found;
}

} // namespace

class CoordinatorDismissalTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void skippingHidesAtOnceAndInLaterChecks() {
        SessionFixture f;
        Shown shown(f);
        QCOMPARE(shown.visibleOriginals(), (QStringList{u"Helo"_s, u"wrld"_s}));
        const Correction helo = f.store->corrections().first();
        f.recorder.clear();

        f.coordinator->dismiss(helo);

        QCOMPARE(shown.visibleOriginals(), QStringList{u"wrld"_s});
        QCOMPARE(shown.presentedOriginals(), QStringList{u"wrld"_s});
        QCOMPARE(Internals::dismissedCorrections(*f.coordinator), QList<Correction>{helo});
        const auto dismissed = f.events(u"correction.dismissed"_s);
        QCOMPARE(dismissed.size(), 1);
        QCOMPARE(dismissed.first().level, DiagnosticLogLevel::info);
        QCOMPARE(dismissed.first().sessionID, std::optional<QUuid>(f.session()->id));
        QVERIFY(!dismissed.first().message);
        QCOMPARE(dismissed.first().metadata, FieldSessionCoordinator::correctionMetadata({helo}));
        QCOMPARE(dismissed.first().content, FieldSessionCoordinator::correctionContent({helo}));
        const auto outcomes = outcomeRecords(f);
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(outcomes.first().metadata.value(u"outcome"_s), u"dismissed"_s);
        QCOMPARE(outcomes.first().metadata.value(u"reason"_s), u"writer"_s);
        QCOMPARE(outcomes.first().content.value(u"final"_s), u"Helo"_s);

        // The user types on; the next check reports the same correction again.
        f.type(u" Ok"_s);
        f.runFor(2s);
        QVERIFY(f.transport.calls.size() >= 2);
        QCOMPARE(shown.visibleOriginals(), QStringList{u"wrld"_s});
    }

    void skippingWithoutASessionStillRecordsTheDismissal() {
        SessionFixture f;
        Shown shown(f);
        const Correction helo = f.store->corrections().first();
        Internals::currentSession(*f.coordinator).reset();
        f.recorder.clear();

        f.coordinator->dismiss(helo);

        const auto dismissed = f.events(u"correction.dismissed"_s);
        QCOMPARE(dismissed.size(), 1);
        QVERIFY(!dismissed.first().sessionID);
        QCOMPARE(outcomeRecords(f).size(), 0);
        QCOMPARE(Internals::dismissedCorrections(*f.coordinator), QList<Correction>{helo});
    }

    void skippingTwiceKeepsTwoEntries() {
        SessionFixture f;
        Shown shown(f);
        const Correction helo = f.store->corrections().first();
        f.coordinator->dismiss(helo);
        f.coordinator->dismiss(helo);
        QCOMPARE(Internals::dismissedCorrections(*f.coordinator), (QList<Correction>{helo, helo}));
        QCOMPARE(shown.visibleOriginals(), QStringList{u"wrld"_s});
    }

    void skippingIsNotRefusedWhileAFixIsWritten() {
        SessionFixture f;
        Shown shown(f);
        f.store->setApplicationInProgress(true);
        f.coordinator->dismiss(f.store->corrections().first());
        QCOMPARE(shown.visibleOriginals(), QStringList{u"wrld"_s});
        QVERIFY(f.store->applicationInProgress());
    }

    // A word or a rule: the preferences hear of it first (and the coordinator through them,
    // inside that call), then the suggestion is dismissed. The card hands in the correction it
    // shows, which lives in the store's list that the re-entrant refresh replaces; and the
    // card was read for longer than a suggestion may go unseen.
    void aWordOrARule_data() {
        QTest::addColumn<bool>("word");
        QTest::addColumn<QString>("recordName");
        QTest::addRow("add to dictionary") << true << u"correction.added_to_dictionary"_s;
        QTest::addRow("ignore rule") << false << u"correction.rule_ignored"_s;
    }
    void aWordOrARule() {
        QFETCH(bool, word);
        QFETCH(QString, recordName);
        SessionFixture f;
        Shown shown(f);
        f.advance(6s);
        const Correction helo = f.store->corrections().first();
        const auto session = f.session();
        f.recorder.clear();
        // Nothing else holds on to the list the card reads from.
        f.presenter.clearEvents();

        if (word) {
            f.coordinator->addToDictionary(f.store->corrections().first());
        } else {
            f.coordinator->ignoreRule(f.store->corrections().first());
        }

        if (word) {
            QCOMPARE(f.preferences->dictionaryWords(), QStringList{u"Helo"_s});
            QVERIFY(f.preferences->ignoredRuleIDs().isEmpty());
        } else {
            QCOMPARE(f.preferences->ignoredRuleIDs(), QStringList{u"SPELL_HELO"_s});
            QVERIFY(f.preferences->dictionaryWords().isEmpty());
        }
        // The configuration change ran inside, before the dismissal; the session stays.
        const QStringList names = f.names();
        QCOMPARE(names.indexOf(recordName), 0);
        QVERIFY(names.indexOf(u"configuration.changed"_s) > 0);
        QVERIFY(names.indexOf(u"correction.dismissed"_s) > names.indexOf(u"configuration.changed"_s));
        QCOMPARE(f.session(), session);
        const auto record = f.events(recordName).first();
        QCOMPARE(record.metadata, FieldSessionCoordinator::correctionMetadata({helo}));
        QCOMPARE(record.content, FieldSessionCoordinator::correctionContent({helo}));
        QCOMPARE(record.sessionID, std::optional<QUuid>(session->id));
        QCOMPARE(Internals::dismissedCorrections(*f.coordinator), QList<Correction>{helo});

        // The suggestion ended once, as dismissed, as the suggestion first shown. The
        // other one, unseen for over 5 s and dropped with the findings, ended by its absence.
        const auto outcomes = outcomesOf(f, u"Helo"_s);
        QCOMPARE(outcomes.size(), 1);
        QCOMPARE(outcomes.first().metadata.value(u"outcome"_s), u"dismissed"_s);
        QVERIFY(outcomes.first().metadata.value(u"ageMs"_s).toLongLong() >= 6000);
        QCOMPARE(outcomesOf(f, u"wrld"_s).first().metadata.value(u"reason"_s), u"no_longer_suggested"_s);

        // The new check goes out 600 ms later with the new setting; the dismissed correction,
        // reported again, stays hidden.
        f.runFor(1s);
        QCOMPARE(f.transport.calls.size(), 2);
        const CorrectionRequest &request = f.transport.calls.last()->request;
        QCOMPARE(request.dictionary, word ? QStringList{u"Helo"_s} : QStringList());
        QCOMPARE(request.ignoredRuleIDs, word ? QStringList() : QStringList{u"SPELL_HELO"_s});
        QCOMPARE(shown.visibleOriginals(), QStringList{u"wrld"_s});
    }

    void aKnownWordChangesNothingButStillDismisses() {
        SessionFixture f;
        Shown shown(f);
        f.preferences->addDictionaryWord(u"Helo"_s);
        f.runFor(1s);
        f.recorder.clear();
        f.coordinator->addToDictionary(f.store->corrections().first());
        const QStringList names = f.names();
        QCOMPARE(names.indexOf(u"correction.added_to_dictionary"_s), 0);
        QVERIFY(names.indexOf(u"correction.dismissed"_s) > 0);
        QVERIFY(!names.contains(u"configuration.changed"_s));
        QCOMPARE(outcomesOf(f, u"Helo"_s).size(), 1);
        QCOMPARE(shown.visibleOriginals(), QStringList{u"wrld"_s});
    }

    void aWordThatPausesCheckingClosesTheFieldFirst() {
        SessionFixture f;
        Shown shown(f);
        // Checking was switched off for the editor while nobody listened.
        const auto listener = std::exchange(f.preferences->analysisConfigurationChanged, {});
        f.preferences->setChecking(false, SessionFixture::editorBundle, u"Editor"_s);
        f.preferences->analysisConfigurationChanged = listener;
        const Correction helo = f.store->corrections().first();
        f.recorder.clear();
        f.coordinator->addToDictionary(f.store->corrections().first());
        // The change cleared the session: every suggestion ended with the field, none twice.
        QVERIFY(!f.session());
        QCOMPARE(f.count(u"session.cleared"_s), 1);
        const auto outcomes = outcomeRecords(f);
        QCOMPARE(outcomes.size(), 2);
        for (const DiagnosticEvent &outcome : outcomes) {
            QCOMPARE(outcome.metadata.value(u"reason"_s), u"field_closed"_s);
        }
        QCOMPARE(Internals::dismissedCorrections(*f.coordinator), QList<Correction>{helo});
        QVERIFY(f.store->corrections().isEmpty());
    }
};

DZ_TEST_MAIN(CoordinatorDismissalTest)
#include "tst_coordinator_dismissal.moc"
