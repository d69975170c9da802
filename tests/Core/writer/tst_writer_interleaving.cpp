// Writes of one to five edits, by setter, against a host that ignores the setter, and by paste,
// while a seeded simulated user types, moves the caret, holds a key and copies at every wait of
// the writer, and types or moves the caret before its calls (never right before a setter call or
// a key press: nothing closes that gap without a compare-and-write). Every setter call and key
// press meets the text the writer read last, and no held key becomes a shortcut. Afterwards:
// every typed character is in the final text; the clipboard holds the user's contents or the
// user's new copy; `notApplied` only when the writer changed nothing, `applied` only when every
// edit landed; and once the user typed, the caret stays where the user left it. A failure names its seed; more seeds than the
// default run with DZ_WRITER_SEEDS=<count> (DZ_WRITER_SEED=<n> runs one).
#include "WriterTestSupport.h"
#include "support/TestMain.h"

#include <QRandomGenerator>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using dz::FieldEdit;
using dz::FieldWriteOutcome;
using dz::SimulatedFault;
using dz::UTF16Range;
using dz::test::WriterFixture;

namespace {

const QStringList words{u"teh"_s, u"cat"_s, u"adn"_s, u"dog"_s, u"recieve"_s, u"the"_s, u"milk"_s, u"wierd"_s};

enum class Mode { setter, ignoringHost, paste };

struct Scenario {
    QString text;
    std::vector<FieldEdit> edits;
    Mode mode = Mode::setter;
};

Scenario makeScenario(QRandomGenerator &random) {
    Scenario scenario;
    const int wordCount = 3 + int(random.bounded(10));
    QList<UTF16Range> wordRanges;
    for (int i = 0; i < wordCount; ++i) {
        if (i > 0) {
            scenario.text += random.bounded(6) == 0 ? u"\n"_s : u" "_s;
        }
        const QString word = words.at(int(random.bounded(words.size())));
        wordRanges.append({scenario.text.size(), word.size()});
        scenario.text += word;
    }
    const int editCount = 1 + int(random.bounded(std::min(5, wordCount)));
    QList<int> chosen;
    while (chosen.size() < editCount) {
        const int index = int(random.bounded(wordRanges.size()));
        if (!chosen.contains(index)) {
            chosen.append(index);
        }
    }
    for (const int index : chosen) {
        const UTF16Range range = wordRanges.at(index);
        const QString original = scenario.text.mid(range.location, range.length);
        QString replacement = original.toUpper();
        if (random.bounded(4) == 0) {
            replacement = original + u"s"_s;
        }
        scenario.edits.push_back({range, original, replacement});
    }
    scenario.mode = Mode(random.bounded(3));
    return scenario;
}

} // namespace

class WriterInterleavingTest : public QObject {
    Q_OBJECT
private:
    // Empty when the seed held every promise; else what broke.
    static QString runSeed(quint32 seed) {
        QRandomGenerator random(seed);
        const Scenario scenario = makeScenario(random);
        WriterFixture fixture(scenario.text, scenario.mode != Mode::paste);
        if (scenario.mode == Mode::ignoringHost) {
            fixture.desktop.addFault(fixture.field, u"set:AXSelectedText"_s, SimulatedFault::ignoredWrite());
        }
        fixture.desktop.userSelect(fixture.field, {qsizetype(random.bounded(scenario.text.size() + 1)), 0});

        QString typed;
        QString shadow = scenario.text; // the field as the user alone would have left it
        QString clipboard = WriterFixture::userCopy;
        std::optional<UTF16Range> userSelection;
        const double activity = 0.02 + random.bounded(0.2);
        // `atWait`: copying and holding a key happen only while the writer waits. A copy made
        // while the replacement waits on the clipboard for its key press would be what the host
        // pastes, and the paste looks for held keys before its last checks, not right before it
        // presses its own.
        auto act = [&](bool atWait) {
            if (random.bounded(1.0) >= activity) {
                return;
            }
            const QString text = fixture.text();
            switch (random.bounded(atWait ? 4 : 2)) {
            case 0: { // types one digit at the caret (digits never occur in the edits)
                const UTF16Range selection = fixture.desktop.selection(fixture.field);
                const QChar digit(char16_t(u'0' + typed.size() % 10));
                typed += digit;
                QString after = text;
                after.replace(selection.location, selection.length, QString(digit));
                shadow.replace(std::min<qsizetype>(selection.location, shadow.size()),
                               std::min<qsizetype>(selection.length, shadow.size()), QString(digit));
                userSelection = UTF16Range{selection.location + 1, 0};
                fixture.desktop.userEdit(fixture.field, after, *userSelection);
                break;
            }
            case 1: { // moves the caret
                const UTF16Range selection{qsizetype(random.bounded(text.size() + 1)), 0};
                fixture.desktop.userSelect(fixture.field, selection);
                if (userSelection) {
                    userSelection = selection;
                }
                break;
            }
            case 2: // presses a key and holds it, or lets go of the one held
                if (fixture.desktop.heldKeys().isEmpty()) {
                    fixture.desktop.holdKey(std::uint16_t(random.bounded(6)));
                } else {
                    fixture.desktop.releaseKey(fixture.desktop.heldKeys().first());
                }
                break;
            default: // copies something new
                clipboard = u"copy "_s + QString::number(random.bounded(1000));
                fixture.pasteboard.userCopyText(clipboard);
                break;
            }
        };
        auto user = [&] { act(true); };

        // Before every call but a setter call or a key press, the user may act; at those two the
        // field must still hold the text the writer read last.
        QString intoChangedField;
        fixture.desktop.setBeforeCallHook([&](const dz::SimulatedPendingCall &call) {
            if (!call.label.startsWith(u"set:"_s) && !call.label.startsWith(u"key:"_s)) {
                act(false);
                return;
            }
            if (call.label != u"set:AXSelectedText"_s && !call.label.startsWith(u"key:"_s)) {
                return;
            }
            const auto calls = fixture.desktop.calls();
            for (auto it = calls.crbegin(); it != calls.crend(); ++it) {
                if (it->label == u"AXValue"_s) {
                    if (it->fieldValue != fixture.text() && intoChangedField.isEmpty()) {
                        intoChangedField = u"%1 into \"%2\" after reading \"%3\""_s.arg(
                            call.label, fixture.text(), it->fieldValue.value_or(u"<none>"_s));
                    }
                    break;
                }
            }
        });
        const FieldWriteOutcome outcome = fixture.write(scenario.edits, scenario.text, true, user);
        fixture.desktop.setBeforeCallHook({});
        if (!fixture.desktop.keysTurnedIntoShortcuts().isEmpty()) {
            return u"a held key became a shortcut"_s;
        }
        if (!intoChangedField.isEmpty()) {
            return u"wrote into a changed field: "_s + intoChangedField;
        }
        const QString final = fixture.text();
        QString digits;
        for (const QChar c : final) {
            if (c.isDigit()) {
                digits += c;
            }
        }
        // The user types where the caret is, so the digits may stand in another order than
        // they were typed; each one must be there, once.
        QString sortedTyped = typed;
        std::sort(digits.begin(), digits.end());
        std::sort(sortedTyped.begin(), sortedTyped.end());
        if (digits != sortedTyped) {
            return u"lost keystrokes: typed \"%1\", field holds \"%2\""_s.arg(typed, final);
        }
        if (fixture.pasteboard.plainText() != clipboard) {
            return u"clipboard holds \"%1\", not \"%2\""_s.arg(fixture.pasteboard.plainText().value_or(u"<none>"_s),
                                                             clipboard);
        }
        switch (outcome.kind) {
        case FieldWriteOutcome::Kind::notApplied:
            if (final != shadow) {
                return u"%1 but the field is \"%2\", not \"%3\""_s.arg(outcome.diagnosticName(), final, shadow);
            }
            break;
        case FieldWriteOutcome::Kind::applied:
            // Every edit was confirmed; the user may have typed after the last confirmation.
            if (outcome.text != *FieldEdit::applying(scenario.edits, scenario.text) ||
                (typed.isEmpty() && final != outcome.text)) {
                return u"applied \"%1\" but the field is \"%2\""_s.arg(outcome.text, final);
            }
            break;
        case FieldWriteOutcome::Kind::failedAfterMutation:
            break;
        }
        if (userSelection && fixture.desktop.selection(fixture.field) != *userSelection) {
            return u"the caret moved after the user typed"_s;
        }
        return {};
    }

private Q_SLOTS:
    void seeds() {
        const QByteArray one = qgetenv("DZ_WRITER_SEED");
        if (!one.isEmpty()) {
            const quint32 seed = one.toUInt();
            const QString failure = runSeed(seed);
            QVERIFY2(failure.isEmpty(), qPrintable(u"seed %1: %2"_s.arg(seed).arg(failure)));
            return;
        }
        const QByteArray count = qgetenv("DZ_WRITER_SEEDS");
        const quint32 seeds = count.isEmpty() ? 300 : count.toUInt();
        for (quint32 seed = 1; seed <= seeds; ++seed) {
            const QString failure = runSeed(seed);
            QVERIFY2(failure.isEmpty(), qPrintable(u"seed %1: %2"_s.arg(seed).arg(failure)));
        }
    }
};

DZ_TEST_MAIN(WriterInterleavingTest)
#include "tst_writer_interleaving.moc"
