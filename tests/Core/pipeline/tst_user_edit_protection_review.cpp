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
            for (int f = 0; f < 3; ++f) {
                texts.append(randomText(random, 6));
            }
            for (int step = 0; step < 30; ++step) {
                const int f = int(random.bounded(3));
                const QString before = texts.at(f);
                const QString after = mutated(random, before);
                QString history = QStringLiteral("run %1 step %2").arg(run).arg(step);
                if (random.bounded(2) == 0) {
                    protection.recordAppliedEdit(field(f), before, after);
                } else {
                    protection.observe(field(f), after);
                }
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
