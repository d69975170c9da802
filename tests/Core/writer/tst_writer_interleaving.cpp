// Writes of one to five edits, by setter, against a host that ignores the setter, and by paste,
// while a seeded simulated user types, moves the caret and copies at every wait of the writer.
// Afterwards: every typed character is in the final text; the clipboard holds the
// user's contents or the user's new copy; `notApplied` only when the writer changed nothing,
// `applied` only when every edit landed and the user typed nothing meanwhile; and once the user
// typed, the caret stays where the user left it. A failure names its seed; more seeds than the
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
        auto user = [&] {
            if (random.bounded(1.0) >= activity) {
                return;
            }
            const QString text = fixture.text();
            switch (random.bounded(3)) {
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
            default: // copies something new
                clipboard = u"copy "_s + QString::number(random.bounded(1000));
                fixture.pasteboard.userCopyText(clipboard);
                break;
            }
        };

        const FieldWriteOutcome outcome = fixture.write(scenario.edits, scenario.text, true, user);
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
            if (!typed.isEmpty()) {
                return u"applied although the user typed \"%1\""_s.arg(typed);
            }
            if (final != *FieldEdit::applying(scenario.edits, scenario.text) || outcome.text != final) {
                return u"applied but the field is \"%1\""_s.arg(final);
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
