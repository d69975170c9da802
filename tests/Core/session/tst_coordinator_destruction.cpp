// Destroying the coordinator while a fix, a rewrite or an undo waits: a fix on the focus checks
// after activating its application, a fix, an undo and a rewrite on the writer's read-back.
// Afterwards the clock moves and the loop drains; nothing of the coordinator may run: the store,
// the presenter and the coordinator's records stay as they were (under the address sanitizer,
// nothing may touch freed memory either). The writer belongs to the composition root and may
// still finish what it was given; only the coordinator's side has to fall silent.
#include "SessionTestSupport.h"
#include "support/TestMain.h"

using namespace std::chrono;
using namespace dz;
using namespace dz::test;

namespace {

// What a rewrite's caller sees once the rewrite ends.
struct RewriteOutcome {
    std::optional<CorrectionApplyResult> result;
};

QCoro::Task<> awaitRewrite(QCoro::Task<CorrectionApplyResult> rewriting, std::shared_ptr<RewriteOutcome> outcome) {
    outcome->result = co_await std::move(rewriting);
}

struct Waiting {
    std::shared_ptr<int> completions = std::make_shared<int>(0);
    std::shared_ptr<RewriteOutcome> rewrite = std::make_shared<RewriteOutcome>();
};

// Brings the fixture to the wait; answers whether it is there.
using Setup = std::function<bool(SessionFixture &, Waiting &)>;

bool wroteSince(SessionFixture &f) {
    for (const auto &call : f.desktop->calls()) {
        if (call.label.startsWith(QStringLiteral("set:AXSelected")) || call.label == QStringLiteral("set:AXValue")) {
            return true;
        }
    }
    return false;
}

// The shown corrections, once the first check answered.
QList<Correction> shownCorrections(SessionFixture &f) {
    f.runFor(1s);
    return f.store->corrections();
}

void applyAll(SessionFixture &f, Waiting &waiting) {
    f.coordinator->apply(shownCorrections(f), [count = waiting.completions](const CorrectionApplyResult &) {
        ++*count;
    });
}

// Everything the coordinator's frames could still change.
struct Seen {
    std::size_t presenterEvents = 0;
    AssistantState state;
    bool applicationInProgress = false;
    bool canUndo = false;
    QString lastEditMessage;
    QList<Correction> corrections;
    int records = 0;

    static Seen of(SessionFixture &f) {
        int records = 0;
        for (const auto &event : f.recorder.events()) {
            records += event.subsystem == FieldSessionCoordinator::subsystem ||
                               event.subsystem == FieldSessionCoordinator::pollSubsystem ||
                               event.subsystem == QStringLiteral("rewrite")
                           ? 1
                           : 0;
        }
        return {f.presenter.events.size(), f.store->state(),       f.store->applicationInProgress(),
                f.store->canUndoCorrection(), f.store->lastEditMessage(), f.store->corrections(), records};
    }
    friend bool operator==(const Seen &, const Seen &) = default;
};

} // namespace

Q_DECLARE_METATYPE(Setup)

class CoordinatorDestructionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void destroyedWhileWorkWaits_data() {
        QTest::addColumn<Setup>("setup");
        QTest::addRow("a fix waits on the focus checks") << Setup([](SessionFixture &f, Waiting &waiting) {
            const QList<Correction> corrections = shownCorrections(f);
            // The user works in this application's window; the editor's focus moved off the field.
            f.workspace.setOwnApplicationActive(true);
            f.poll();
            f.desktop->setFocusedElement(
                f.desktop->addElement(f.window, QStringLiteral("AXButton"), {}, QRectF(120, 400, 80, 24)));
            f.workspace.setOwnApplicationActive(true);
            f.drain();
            f.desktop->clearCalls();
            f.coordinator->apply(corrections, [count = waiting.completions](const CorrectionApplyResult &) {
                ++*count;
            });
            f.drain();
            f.advance(30ms);
            return f.store->applicationInProgress() && !wroteSince(f) && f.clock.pendingSleepers() > 0 &&
                   *waiting.completions == 0;
        });
        QTest::addRow("a fix waits on the writer") << Setup([](SessionFixture &f, Waiting &waiting) {
            f.desktop->clearCalls();
            applyAll(f, waiting);
            f.drain();
            return f.store->applicationInProgress() && wroteSince(f) && *waiting.completions == 0;
        });
        QTest::addRow("an undo waits on the writer") << Setup([](SessionFixture &f, Waiting &waiting) {
            applyAll(f, waiting);
            f.runFor(5s);
            if (*waiting.completions != 1 || !f.store->canUndoCorrection()) {
                return false;
            }
            f.desktop->clearCalls();
            f.coordinator->undoLastCorrection();
            f.drain();
            return f.store->applicationInProgress() && wroteSince(f);
        });
        QTest::addRow("a rewrite waits on the writer") << Setup([](SessionFixture &f, Waiting &waiting) {
            f.runFor(1s); // the first check has answered: no debounce of the scheduler is left
            const auto session = f.session();
            if (!session) {
                return false;
            }
            const QString text = f.text();
            f.desktop->clearCalls();
            awaitRewrite(f.coordinator->applyRewrite(FieldEdit{UTF16Range{0, 4}, text.left(4), QStringLiteral("Hello")},
                                                     text, session),
                         waiting.rewrite);
            f.drain();
            return f.store->applicationInProgress() && wroteSince(f) && !waiting.rewrite->result;
        });
    }
    void destroyedWhileWorkWaits() {
        QFETCH(Setup, setup);
        SessionFixture f;
        Waiting waiting;
        QVERIFY(setup(f, waiting));
        const auto session = f.session();
        const int completions = *waiting.completions;
        const Seen seen = Seen::of(f);

        f.coordinator.reset();
        while (f.held) {
            f.release();
        }
        f.runFor(60s);
        f.setText(QStringLiteral("The user goes on typing."));
        f.runFor(60s);

        const Seen after = Seen::of(f);
        QCOMPARE(after.presenterEvents, seen.presenterEvents);
        QCOMPARE(after.state, seen.state);
        QCOMPARE(after.applicationInProgress, seen.applicationInProgress);
        QCOMPARE(after.canUndo, seen.canUndo);
        QCOMPARE(after.lastEditMessage, seen.lastEditMessage);
        QCOMPARE(after.corrections, seen.corrections);
        QCOMPARE(after.records, seen.records);
        // A completion is owed only for work that had not started; none is owed twice.
        QVERIFY(*waiting.completions <= completions + 1);
        QVERIFY(!f.presenter.isCurrent(session) || !session);
    }
};

DZ_TEST_MAIN(CoordinatorDestructionTest)
#include "tst_coordinator_destruction.moc"
