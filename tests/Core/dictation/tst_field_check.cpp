// The check of the target field before a run starts, on the simulated desktop: which fields are
// taken (blank, a placeholder, no readable value with no characters) and what is recorded of
// them, which are refused (the user's text, an unreadable field) with their messages, a run
// stopped or replaced while the reads wait, which ends the check without a word, and work queued
// behind the reads, which does not eat their budget.
#include "DictationTestSupport.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using namespace dz;
using dz::test::DictationFixture;

namespace {

const QString holdsTextMessage = u"Click an empty text field, then start dictation."_s;
const QString unavailableMessage = u"This field is unavailable. Focus it again and retry dictation."_s;

struct ActorGate {
    explicit ActorGate(AXActor &actor) {
        // The job keeps its own view of the promise: it may start after the gate is gone.
        actor.post([opened = released.get_future().share()] { opened.wait(); });
    }
    ~ActorGate() { release(); }
    void release() {
        if (!done) {
            done = true;
            released.set_value();
        }
    }
    std::promise<void> released;
    bool done = false;
};

} // namespace

class FieldCheckTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void check_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("placeholder");
        QTest::addColumn<QString>("sourceText");
        QTest::addColumn<QString>("unreadable"); // "", "count0", "count3", "noCount"
        QTest::addColumn<QString>("reason");     // empty: taken
        QTest::addColumn<QString>("initialText");
        QTest::addColumn<bool>("usesPlaceholder");
        QTest::addRow("blank") << u" \n\u00a0"_s << u""_s << u" \n\u00a0"_s << u""_s << u""_s << u" \n\u00a0"_s
                               << false;
        QTest::addRow("empty") << u""_s << u""_s << u""_s << u""_s << u""_s << u""_s << false;
        QTest::addRow("placeholder, empty source") << u"Search"_s << u"Search"_s << u""_s << u""_s << u""_s
                                                   << u"Search"_s << true;
        QTest::addRow("placeholder, session saw it as text") << u"Search"_s << u"Search"_s << u"Search"_s << u""_s
                                                             << u""_s << u"Search"_s << false;
        QTest::addRow("text") << u"Dear Sam"_s << u""_s << u""_s << u""_s << u"field_contains_actual_text"_s
                              << u""_s << false;
        QTest::addRow("unreadable, no characters") << u""_s << u""_s << u""_s << u"count0"_s << u""_s << u""_s
                                                   << false;
        QTest::addRow("unreadable, characters") << u""_s << u""_s << u""_s << u"count3"_s
                                                << u"field_text_unavailable"_s << u""_s << false;
        QTest::addRow("unreadable, no count") << u""_s << u""_s << u""_s << u"noCount"_s
                                              << u"field_text_unavailable"_s << u""_s << false;
    }
    void check() {
        QFETCH(QString, value);
        QFETCH(QString, placeholder);
        QFETCH(QString, sourceText);
        QFETCH(QString, unreadable);
        QFETCH(QString, reason);
        QFETCH(QString, initialText);
        QFETCH(bool, usesPlaceholder);
        SimulatedDesktop::TextField setup;
        if (!placeholder.isEmpty()) {
            setup.placeholderAsValue = placeholder;
            setup.attributes.insert(u"AXPlaceholderValue"_s, AXValue::string(placeholder));
        } else {
            setup.value = unreadable == u"count3"_s ? u"abc"_s : value;
        }
        DictationFixture f(setup);
        if (!unreadable.isEmpty()) {
            f.desktop.addFault(f.field, u"AXValue"_s, SimulatedFault::errorAlways(AXError::failure));
        }
        if (unreadable == u"noCount"_s) {
            f.desktop.addFault(f.field, u"AXNumberOfCharacters"_s, SimulatedFault::errorAlways(AXError::failure));
        }
        const auto session = f.session(sourceText);
        const auto runID = [&] {
            f.controller->start(session);
            return f.controller->runID;
        }();
        QVERIFY(f.settle([&] { return f.controller->status().kind != LiveTranscriptionStatus::Kind::requesting; }));

        const auto rejected = f.named(u"start.rejected"_s);
        if (reason.isEmpty()) {
            QCOMPARE(f.controller->status(), LiveTranscriptionStatus::listening());
            QCOMPARE(f.begins, 1);
            QVERIFY(rejected.isEmpty());
            QCOMPARE(f.controller->initialFieldText, initialText);
            QCOMPARE(f.controller->renderedFieldText, initialText);
            QCOMPARE(f.controller->initialFieldUsesPlaceholder, usesPlaceholder);
            const auto prepared = f.named(u"field.prepared"_s);
            QCOMPARE(prepared.size(), 1);
            QCOMPARE(prepared.first().metadata.value(u"usesPlaceholder"_s), usesPlaceholder ? u"true"_s : u"false"_s);
            QCOMPARE(prepared.first().content.value(u"initialFieldText"_s), initialText);
            QCOMPARE(prepared.first().sessionID, std::optional(session->id));
            QCOMPARE(prepared.first().requestID, runID);
            f.controller->cancel();
            return;
        }
        QCOMPARE(f.begins, 0);
        QCOMPARE(rejected.size(), 1);
        QCOMPARE(rejected.first().level, DiagnosticLogLevel::warning);
        QCOMPARE(rejected.first().metadata, (DiagnosticFields{{u"reason"_s, reason}}));
        QCOMPARE(rejected.first().requestID, runID);
        const QString message = reason == u"field_contains_actual_text"_s ? holdsTextMessage : unavailableMessage;
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::error(message));
        QCOMPARE(f.completions, QList{LiveTranscriptionCompletion::failed()});
        QCOMPARE(f.named(u"run.failed"_s).first().level, DiagnosticLogLevel::error);
    }

    // A stop while the reads wait in a busy application: the check answers false in silence.
    void aStopWhileTheReadsWaitEndsTheCheckQuietly() {
        DictationFixture f;
        {
            ActorGate gate(f.actor);
            f.controller->start(f.session());
            f.controller->stop(u"user_control"_s);
        }
        f.drain();
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::idle());
        QCOMPARE(f.begins, 0);
        QVERIFY(f.named(u"start.rejected"_s).isEmpty());
        QVERIFY(f.named(u"field.prepared"_s).isEmpty());
        QVERIFY(f.named(u"run.failed"_s).isEmpty());
        QVERIFY(f.completions.isEmpty());
    }

    // Other accessibility work queued behind the check (a poll, a measurement) that outlasts the
    // read budget: the field is still read whole, since both reads run before it.
    void workQueuedBehindTheCheckDoesNotSpendItsBudget() {
        DictationFixture f;
        f.controller->start(f.session());
        f.actor.post([&uptime = f.desktop.uptime()] { uptime.advance(AccessibilityService::defaultBudget + 100ms); });
        QVERIFY(f.settle([&] { return f.controller->status().kind != LiveTranscriptionStatus::Kind::requesting; }));
        QVERIFY(f.named(u"start.rejected"_s).isEmpty());
        QCOMPARE(f.controller->status(), LiveTranscriptionStatus::listening());
        QCOMPARE(f.named(u"field.prepared"_s).size(), 1);
        f.controller->cancel();
    }

    // A run stopped and started again on another field while the old check reads: the old
    // check answers false; the new run goes on.
    void aReplacedRunEndsTheOldCheck() {
        DictationFixture f;
        {
            ActorGate gate(f.actor);
            f.controller->start(f.session());
            f.controller->stop(u"user_control"_s);
            f.controller->start(f.session());
        }
        QVERIFY(f.settle([&] { return f.controller->status() == LiveTranscriptionStatus::listening(); }));
        f.drain();
        QCOMPARE(f.begins, 1);
        QCOMPARE(f.named(u"field.prepared"_s).size(), 1);
    }
};

DZ_TEST_MAIN(FieldCheckTest)
#include "tst_field_check.moc"
