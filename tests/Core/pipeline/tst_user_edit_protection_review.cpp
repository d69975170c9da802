// The protection of user-edited text driven by random fixes and random typing over hostile
// text (emoji, flags, combining marks, CRLF): every tracked stretch stays inside the text it
// belongs to, and the examples of a fix followed by the user's own edit.
#include "support/TestMain.h"

#include "Core/Analysis/UserEditedTextProtection.h"

#include <QRandomGenerator>

using namespace dz;

namespace {

const QStringList pieces{
    QStringLiteral("a"),       QStringLiteral("b"),       QStringLiteral("teh"),  QStringLiteral("the"),
    QStringLiteral(" "),       QStringLiteral(" "),       QStringLiteral(","),    QStringLiteral("."),
    QStringLiteral("e\u0301"), QStringLiteral("\u00e9"),  QStringLiteral("😀"),   QStringLiteral("🇫🇷"),
    QStringLiteral("👩‍💻"),   QStringLiteral("\r\n"),    QStringLiteral("42"),   QStringLiteral("\u00a0"),
};

QString randomText(QRandomGenerator &random, int maximumPieces) {
    QString text;
    const int count = int(random.bounded(maximumPieces + 1));
    for (int i = 0; i < count; ++i) {
        text += pieces.at(int(random.bounded(pieces.size())));
    }
    return text;
}

// Replaces, inserts or removes a few whole pieces' worth of text at piece-aligned offsets
// where possible; sometimes at any unit, as a careless editor would.
QString mutated(QRandomGenerator &random, const QString &text) {
    QString result = text;
    const int edits = 1 + int(random.bounded(2));
    for (int i = 0; i < edits; ++i) {
        const qsizetype at = qsizetype(random.bounded(int(result.size()) + 1));
        const qsizetype removed = qMin<qsizetype>(qsizetype(random.bounded(4)), result.size() - at);
        result.replace(at, removed, randomText(random, 2));
    }
    return result;
}

FieldHandle field(std::int64_t element) {
    FieldHandle handle;
    handle.processID = 42;
    handle.windowIdentity = 7;
    handle.elementIdentity = element;
    handle.role = QStringLiteral("AXTextArea");
    return handle;
}

} // namespace

class UserEditProtectionReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void stretchesStayInsideTheirText() {
        QRandomGenerator random(31337);
        for (int run = 0; run < 300; ++run) {
            UserEditedTextProtection protection;
            QList<QString> texts;
            QList<QStringList> logs(3);
            for (int f = 0; f < 3; ++f) {
                texts.append(randomText(random, 6));
            }
            for (int step = 0; step < 30; ++step) {
                const int f = int(random.bounded(3));
                const QString before = texts.at(f);
                const QString after = mutated(random, before);
                QString history = QStringLiteral("run %1 step %2").arg(run).arg(step);
                const bool fix = random.bounded(2) == 0;
                if (fix) {
                    protection.recordAppliedEdit(field(f), before, after);
                } else {
                    protection.observe(field(f), after);
                }
                const auto show = [](const QString &t) {
                    QString out;
                    for (const QChar c : t) out += c.unicode() >= 0x20 && c.unicode() < 0x7f ? QString(c) : QStringLiteral("<%1>").arg(c.unicode(), 0, 16);
                    return out;
                };
                logs[f].append((fix ? QStringLiteral("fix [") : QStringLiteral("see [")) + show(before) + QStringLiteral("] -> [") + show(after) + QStringLiteral("]"));
                if (const auto t = protection.tracked(field(f))) {
                    QStringList ranges;
                    for (const auto &e : t->edits) ranges << QStringLiteral("{%1,%2%3}").arg(e.range.location).arg(e.range.length).arg(e.userEdited ? QStringLiteral("!") : QString());
                    logs[f].last() += QStringLiteral(" tracked ") + ranges.join(QLatin1Char(' '));
                }
                history += QLatin1Char('\n') + logs[f].join(QLatin1Char('\n'));
                texts[f] = after;
                (void)protection.permits({0, 1}, field(f));
                const auto tracked = protection.tracked(field(f));
                if (!tracked) {
                    continue;
                }
                for (const auto &edit : tracked->edits) {
                    QVERIFY2(edit.range.location >= 0 && edit.range.length >= 0
                                 && edit.range.end() <= tracked->text.size(),
                             qPrintable(history + QStringLiteral(": {%1, %2} in %3 units")
                                                      .arg(edit.range.location)
                                                      .arg(edit.range.length)
                                                      .arg(tracked->text.size())));
                }
            }
        }
    }

    // A fix applied in a text whose other parts differ from the field only by canonical form:
    // the protection still follows the field's own units.
    void fixBesideCanonicallyEqualText() {
        UserEditedTextProtection protection;
        const QString before = QStringLiteral("cafe\u0301 teh cat");
        const QString after = QStringLiteral("caf\u00e9 the cat");
        protection.recordAppliedEdit(field(1), before, after);
        const auto tracked = protection.tracked(field(1));
        QVERIFY(tracked);
        for (const auto &edit : tracked->edits) {
            QVERIFY(edit.range.end() <= tracked->text.size());
        }
        protection.observe(field(1), QStringLiteral("caf\u00e9 thee cat"));
        QVERIFY(protection.hasProtectedEdits(field(1)));
        QVERIFY(!protection.permits({5, 4}, field(1)));  // "thee"
        QVERIFY(protection.permits({10, 3}, field(1)));  // "cat"
    }

    // The fix's text differs from the field's text before it in canonical form only, beside the
    // change (a service answer in composed form, a field in decomposed form): the field's next
    // poll, which the user did not touch, marks nothing as user-edited, and every stretch lies in
    // the field's text.
    void fixInAnotherCanonicalForm_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("decomposed after the change") << QStringLiteral("4a  \u00e9") << QStringLiteral("4a 42e\u0301");
        QTest::newRow("composed before the change") << QStringLiteral("cafe\u0301 teh cat") << QStringLiteral("caf\u00e9 the cat");
        QTest::newRow("decomposed inside the change") << QStringLiteral("I saw teh caf\u00e9") << QStringLiteral("I saw the cafe\u0301");
    }
    void fixInAnotherCanonicalForm() {
        QFETCH(QString, before);
        QFETCH(QString, after);
        UserEditedTextProtection protection;
        // A first fix watches the field; a second one (back again) finds its entry. The user
        // types nothing: polls that read the field's text as written change nothing.
        for (const auto &[from, to] : {std::pair{before, after}, std::pair{after, before}}) {
            protection.recordAppliedEdit(field(1), from, to);
            protection.observe(field(1), to);
            const auto tracked = protection.tracked(field(1));
            QVERIFY(tracked);
            QCOMPARE(tracked->text, to);
            QVERIFY(!tracked->edits.empty());
            for (const auto &edit : tracked->edits) {
                QVERIFY(edit.range.location >= 0 && edit.range.end() <= to.size());
            }
            QVERIFY(!protection.hasProtectedEdits(field(1)));
        }
    }

    void fixThenUserEdit() {
        UserEditedTextProtection protection;
        protection.recordAppliedEdit(field(1), QStringLiteral("I saw teh cat"), QStringLiteral("I saw the cat"));
        QVERIFY(protection.permits({6, 3}, field(1)));
        QVERIFY(!protection.hasProtectedEdits(field(1)));
        protection.observe(field(1), QStringLiteral("I saw 😀 the cat"));   // typing before moves it
        protection.observe(field(1), QStringLiteral("I saw 😀 thee cat"));
        QVERIFY(protection.hasProtectedEdits(field(1)));
        QVERIFY(!protection.permits({9, 4}, field(1)));
        QVERIFY(!protection.permits({13, 0}, field(1))); // empty at its end
        QVERIFY(protection.permits({13, 1}, field(1)));  // only touches the end
        QVERIFY(protection.permits({0, 1}, field(1)));
        protection.observe(field(1), QStringLiteral(" \r\n\t"));
        QVERIFY(!protection.hasProtectedEdits(field(1)));
        QVERIFY(!protection.tracked(field(1)));
    }
};

DZ_TEST_MAIN(UserEditProtectionReviewTest)
#include "tst_user_edit_protection_review.moc"
