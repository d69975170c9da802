// The field writer against a user who acts at any moment: typing or selecting other text
// before any one call of a write, and cancelling, copying, holding a key, moving the focus or
// typing at any wait. Whatever happens, no write meets a text the writer did not plan against,
// no keystroke is lost or turned into a shortcut, the clipboard is the user's, and the outcome
// tells what the field shows.
#include "WriterReviewPlans.h"
#include "support/TestMain.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace dz::test {

using namespace review;

class FieldWriterUserSweepsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // MARK: the user types before any one call

    void typingBeforeEachCall_data() {
        QTest::addColumn<int>("transport");
        QTest::addColumn<int>("plan");
        for (const auto &[name, transport] : {std::pair{"setter", Transport::setter},
                                              std::pair{"ignoring host", Transport::ignoringSetter},
                                              std::pair{"paste", Transport::pasteOnly}}) {
            QTest::addRow("%s, one edit", name) << int(transport) << 1;
            QTest::addRow("%s, two edits", name) << int(transport) << 2;
            QTest::addRow("%s, a deletion", name) << int(transport) << 0;
            QTest::addRow("%s, two edits in a web text area", name) << int(transport) << 3;
        }
    }
    static Plan planNumbered(int plan) {
        switch (plan) {
        case 1:
            return oneEdit();
        case 2:
            return twoEdits();
        case 3:
            return webTwoEdits();
        default:
            return deletion();
        }
    }
    void typingBeforeEachCall() {
        QFETCH(int, transport);
        QFETCH(int, plan);
        sweepUserBeforeEachCall(Transport(transport), planNumbered(plan), false);
    }

    // The user selects other text (the first two characters) before any one call: whatever the
    // write does, it never writes over that selection.
    void selectingBeforeEachCall_data() { typingBeforeEachCall_data(); }
    void selectingBeforeEachCall() {
        QFETCH(int, transport);
        QFETCH(int, plan);
        sweepUserBeforeEachCall(Transport(transport), planNumbered(plan), true);
    }

private:
    static void sweepUserBeforeEachCall(Transport transportKind, const Plan &plan, bool selects) {
        const int transport = int(transportKind);

        // How many calls a write makes undisturbed.
        int total = 0;
        {
            auto fixture = fixtureFor(plan, Transport(transport));
            fixture->desktop.setBeforeCallHook([&total](const SimulatedPendingCall &) { ++total; });
            const FieldWriteOutcome clean = fixture->write(plan.edits, plan.before);
            QCOMPARE(clean.diagnosticName(), u"applied"_s);
            QCOMPARE(fixture->text(), plan.after);
        }
        QVERIFY(total > 5);

        for (int at = 0; at < total; ++at) {
            if (!sampled(at, total, 30, 7)) {
                continue;
            }
            auto fixture = fixtureFor(plan, Transport(transport));
            int seen = 0;
            QString typedBefore;
            std::optional<QString> afterTyping;
            SimulatedDesktop &desktop = fixture->desktop;
            const AXElement field = fixture->field;
            desktop.setBeforeCallHook([&](const SimulatedPendingCall &call) {
                if (seen++ != at) {
                    return;
                }
                // Nothing closes the gap right before a write: that one is not played.
                if (call.label == u"set:AXSelectedText"_s || call.label.startsWith(u"key:"_s)) {
                    return;
                }
                typedBefore = call.label;
                if (selects) {
                    desktop.userSelect(field, {0, 2});
                    return;
                }
                desktop.userType(field, u"Z"_s);
                afterTyping = desktop.text(field);
            });
            const FieldWriteOutcome result = fixture->write(plan.edits, plan.before);
            desktop.setBeforeCallHook({});
            const QString where = u"typed before call %1 (%2): %3, field '%4'"_s.arg(at)
                                      .arg(typedBefore, result.diagnosticName(), fixture->text());

            QVERIFY2(fixture->clipboardIsTheUsers(), qPrintable(where));
            QVERIFY2(desktop.keysTurnedIntoShortcuts().isEmpty(), qPrintable(where));
            if (afterTyping) {
                QVERIFY2(fixture->text().contains(u'Z'), qPrintable(where));
            }
            // Every write met a text the writer planned against.
            for (const SimulatedCall &call : desktop.calls()) {
                if (call.label == u"set:AXSelectedText"_s) {
                    QVERIFY2(call.fieldValue && plan.plannedTexts.contains(*call.fieldValue), qPrintable(where));
                }
            }
            for (const SimulatedKeyEvent &key : desktop.postedKeys()) {
                if (isPasteKey(key)) {
                    QVERIFY2(key.focusedValue && plan.plannedTexts.contains(*key.focusedValue), qPrintable(where));
                }
            }
            // No selection set into a text the user changed, but right after the typing.
            int strayRanges = 0;
            for (const SimulatedCall &call : desktop.calls()) {
                if (call.label == u"set:AXSelectedTextRange"_s && call.fieldValue && afterTyping &&
                    !plan.plannedTexts.contains(*call.fieldValue) && *call.fieldValue != plan.after) {
                    ++strayRanges;
                }
            }
            QVERIFY2(strayRanges <= (typedBefore == u"set:AXSelectedTextRange"_s ? 1 : 0), qPrintable(where));

            if (selects) {
                // Nothing but the writer changed the text: it holds a planned text or the result.
                QVERIFY2(plan.plannedTexts.contains(fixture->text()) || fixture->text() == plan.after,
                         qPrintable(where));
            }
            switch (result.kind) {
            case FieldWriteOutcome::Kind::notApplied:
                // The writer changed nothing: the field holds what the user made of it.
                QVERIFY2(fixture->text() == afterTyping.value_or(plan.before), qPrintable(where));
                if (afterTyping) {
                    // The text changed under the write, and the outcome says so (or, typed over
                    // the writer's selection after the value was read, that the selection went).
                    QVERIFY2(result.failure == FieldWriteFailure::sourceChanged ||
                                 result.failure == FieldWriteFailure::rangeNotSelectable,
                             qPrintable(where));
                }
                break;
            case FieldWriteOutcome::Kind::applied:
                // The text read back when the last edit was confirmed; typing may follow it.
                QVERIFY2(result.text == fixture->text() || (afterTyping && result.text == plan.after),
                         qPrintable(where));
                QVERIFY2(!fixture->text().contains(u"teh"_s) && !fixture->text().contains(u"Teh"_s),
                         qPrintable(where));
                break;
            case FieldWriteOutcome::Kind::failedAfterMutation:
                if (!afterTyping) {
                    QVERIFY2(fixture->text() != plan.before, qPrintable(where));
                }
                break;
            }
        }
    }

private Q_SLOTS:
    // MARK: the user at any wait

    void disturbedAtEachWait_data() {
        QTest::addColumn<int>("transport");
        QTest::addColumn<QString>("disturbance");
        QTest::addColumn<bool>("web");
        for (const auto &[name, transport] : {std::pair{"setter", Transport::setter},
                                              std::pair{"ignoring host", Transport::ignoringSetter},
                                              std::pair{"paste", Transport::pasteOnly},
                                              std::pair{"paste ignored", Transport::pasteIgnored}}) {
            for (const char *disturbance : {"cancel", "copy", "hold key", "hold key briefly", "lose focus", "type"}) {
                for (const bool web : {false, true}) {
                    const QByteArrayView kind(disturbance);
                    if (web && kind != "type" && kind != "cancel") {
                        continue;
                    }
                    // Both pastes ignored: only what can meet the retry (each such write is long).
                    if (transport == Transport::pasteIgnored &&
                        (web || (kind != "cancel" && kind != "copy" && kind != "hold key briefly"))) {
                        continue;
                    }
                    QTest::addRow("%s, %s%s", name, disturbance, web ? ", web" : "")
                        << int(transport) << QString::fromLatin1(disturbance) << web;
                }
            }
        }
    }
    void disturbedAtEachWait() {
        QFETCH(int, transport);
        QFETCH(QString, disturbance);
        QFETCH(bool, web);
        const Plan plan = web ? webTwoEdits() : twoEdits();
        int waits = 0;
        {
            auto fixture = fixtureFor(plan, Transport(transport));
            (void)fixture->write(plan.edits, plan.before, true, [&waits] { ++waits; });
        }
        constexpr std::uint16_t heldKey = 0;
        const QString newCopy = u"copied meanwhile"_s;
        for (int at = 0; at < waits; ++at) {
            if (!sampled(at, waits, 12, 29)) {
                continue;
            }
            auto fixture = fixtureFor(plan, Transport(transport));
            SimulatedDesktop &desktop = fixture->desktop;
            CancellationSource cancellation;
            int seen = 0;
            bool disturbed = false;
            bool typed = false;
            const FieldWriteOutcome result = fixture->write(
                plan.edits, plan.before, true,
                [&] {
                    if (seen == at + 3 && disturbance == u"hold key briefly"_s) {
                        desktop.releaseKey(heldKey);
                    }
                    if (seen++ != at) {
                        return;
                    }
                    disturbed = true;
                    if (disturbance == u"cancel"_s) {
                        cancellation.cancel();
                    } else if (disturbance == u"copy"_s) {
                        fixture->pasteboard.userCopyText(newCopy);
                    } else if (disturbance.startsWith(u"hold key"_s)) {
                        desktop.holdKey(heldKey);
                    } else if (disturbance == u"lose focus"_s) {
                        desktop.setFocusedElement(fixture->window);
                    } else if (disturbance == u"type"_s) {
                        desktop.userType(fixture->field, u"Z"_s);
                        typed = true;
                    }
                },
                cancellation.token());
            const QString where = u"%1 at wait %2: %3, field '%4'"_s.arg(disturbance).arg(at).arg(
                result.diagnosticName(), fixture->text());
            QVERIFY2(disturbed, qPrintable(where));
            QVERIFY2(fixture->pasteboard.plainText() ==
                         (disturbance == u"copy"_s ? newCopy : WriterFixture::userCopy),
                     qPrintable(where));
            QVERIFY2(!fixture->text().contains(newCopy), qPrintable(where));
            QVERIFY2(desktop.keysTurnedIntoShortcuts().isEmpty(), qPrintable(where));
            for (const SimulatedCall &call : desktop.calls()) {
                if (call.label == u"set:AXSelectedText"_s) {
                    QVERIFY2(call.fieldValue && plan.plannedTexts.contains(*call.fieldValue), qPrintable(where));
                }
            }
            for (const SimulatedKeyEvent &key : desktop.postedKeys()) {
                if (isPasteKey(key)) {
                    QVERIFY2(key.focusedValue && plan.plannedTexts.contains(*key.focusedValue), qPrintable(where));
                }
            }
            QString userAlone = plan.before;
            if (typed) {
                userAlone += u'Z';
            }
            switch (result.kind) {
            case FieldWriteOutcome::Kind::notApplied:
                QVERIFY2(fixture->text() == userAlone, qPrintable(where));
                break;
            case FieldWriteOutcome::Kind::applied:
                QVERIFY2(fixture->text() == plan.after || (typed && fixture->text() == plan.after + u'Z'),
                         qPrintable(where));
                break;
            case FieldWriteOutcome::Kind::failedAfterMutation:
                QVERIFY2(fixture->text() != userAlone, qPrintable(where));
                break;
            }
            if (disturbance == u"cancel"_s && result.kind != FieldWriteOutcome::Kind::applied) {
                // A read-back under way is not cut short: cancelled in the last one, the write
                // ends with what it found.
                QVERIFY2(result.failure == FieldWriteFailure::cancelled ||
                             result.failure == FieldWriteFailure::writeIgnored,
                         qPrintable(where));
            }
            if (disturbance == u"lose focus"_s && result.kind != FieldWriteOutcome::Kind::applied) {
                QVERIFY2(result.failure == FieldWriteFailure::fieldNotFocused ||
                             result.failure == FieldWriteFailure::writeIgnored,
                         qPrintable(where));
            }
        }
    }

};

} // namespace dz::test

DZ_TEST_MAIN(dz::test::FieldWriterUserSweepsTest)
#include "tst_field_writer_user_sweeps.moc"
