// Which focused elements the system may read and check, and whether a field's text is real
// text or only its placeholder.
#include "Core/Accessibility/EditableFieldPolicy.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using dz::EditableFieldPolicy;
using dz::MutationCapabilities;

namespace {
// The raw value of this union fills the capabilities column of the table below; the one row that
// passes 0 instead shows that a field with no way to write is refused.
const MutationCapabilities writable = MutationCapabilities::selectedRange() | MutationCapabilities::selectedText() |
                                      MutationCapabilities::pasteFallback();
}

// Qt Test runs each private slot as a test and first calls the slot of the same name ending in
// _data, which fills the table its partner fetches from. The policy functions are static and take
// plain values, so no simulated desktop is needed here.
class FieldPolicyTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row states two verdicts on the same field: the full one, and the one reached before the
    // text is known. Where the second says refused, the first must say so too, whatever the text
    // and the empty-text setting.
    void accepts_data() {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("subrole");
        QTest::addColumn<bool>("isProtected");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("hints");
        QTest::addColumn<qint64>("capabilities");
        QTest::addColumn<bool>("allowsEmptyText");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("rejectedWhateverText");

        const QString field = u"AXTextField"_s;
        const QString area = u"AXTextArea"_s;
        const qint64 w = writable.rawValue;
        const QString prose = u"Let us meet tomorrow"_s;
        // Values are streamed in the order of the addColumn calls, which the table relies on.
        // Three bools close the argument list side by side, so a swapped pair would compile and
        // silently test another rule. The name goes through "%s" because addRow takes a
        // printf-style format.
        auto row = [&](const char *name, const QString &role, const QString &subrole, bool isProtected,
                       const QString &text, const QStringList &hints, qint64 caps, bool allowsEmpty, bool accepted,
                       bool regardless) {
            QTest::addRow("%s", name) << role << subrole << isProtected << text << hints << caps << allowsEmpty
                                      << accepted << regardless;
        };
        row("plain prose field", field, {}, false, prose, {}, w, false, true, false);
        row("protected content", field, {}, true, prose, {}, w, false, false, true);
        // Empty text is allowed here, so the refusal can only come from the subrole.
        row("secure text field, even empty", field, u"AXSecureTextField"_s, false, {}, {}, w, true, false, true);
        row("password subrole in any case", field, u"AXPassWordField"_s, false, prose, {}, w, false, false, true);
        row("empty field", field, {}, false, {}, {}, w, false, false, false);
        row("spaces and newlines", field, {}, false, u"  \n\t\u2003"_s, {}, w, false, false, false);
        row("empty field allowed", field, {}, false, {}, {}, w, true, true, false);
        row("no mutation capabilities", area, {}, false, prose, {}, 0, false, false, true);
        row("non-editable role", u"AXStaticText"_s, {}, false, prose, {}, w, false, false, true);
        row("button", u"AXButton"_s, {}, false, prose, {}, w, false, false, true);
        // A text area tolerates an e-mail hint, so these refusals rest on the words themselves.
        // The three spellings give the same words, card and number, once split and lower-cased.
        row("cardNumber hint", area, {}, false, prose, {u"cardNumber"_s}, w, false, false, true);
        row("Card-number hint", area, {}, false, prose, {u"Card-number"_s}, w, false, false, true);
        row("card_number hint", area, {}, false, prose, {u"card_number"_s}, w, false, false, true);
        row("cvv word", area, {}, false, prose, {u"Enter CVV"_s}, w, false, false, true);
        row("pin word", area, {}, false, prose, {u"pin"_s}, w, false, false, true);
        row("otp word", area, {}, false, prose, {u"otp-input"_s}, w, false, false, true);
        // No split falls inside a run of capitals, so this becomes the single word cvvcode, which
        // is not cvv. The field is still refused, but only by the full check: the last column is
        // false.
        row("CVVCode: one run, no sensitive word, but a specialised marker", field, {}, false, prose, {u"CVVCode"_s}, w,
            false, false, false);
        row("ssh key file", area, {}, false, prose, {u"~/.ssh/id_ed25519.pub"_s}, w, false, false, true);
        row(".env.local", area, {}, false, prose, {u".env.local"_s}, w, false, false, true);
        row("server.PEM", area, {}, false, prose, {u"server.PEM"_s}, w, false, false, true);
        // A single-line field with nothing but a marker such as search, email, tel or url is
        // refused by the full check alone. The check without text lets it through, so its false
        // must not be taken for acceptance.
        row("Search hint on a single-line field", field, {}, false, prose, {u"Search"_s}, w, false, false, false);
        row("email hint", field, {}, false, prose, {u"email"_s}, w, false, false, false);
        row("tel hint", field, {}, false, prose, {u"tel"_s}, w, false, false, false);
        row("url hint", field, {}, false, prose, {u"url"_s}, w, false, false, false);
        // The word message outweighs search here, whereas phone number in the next row is refused
        // although a prose word is present.
        row("search with a prose word", field, {}, false, prose, {u"Search message"_s}, w, false, true, false);
        row("Reply-to phone number: marker despite prose word", field, {}, false, prose, {u"Reply-to phone number"_s},
            w, false, false, false);
        row("plural comments is not prose", field, {}, false, prose, {u"search comments"_s}, w, false, false, false);
        row("singular comment is prose", field, {}, false, prose, {u"search comment"_s}, w, false, true, false);
        // The same hint refuses a single-line field above; the role makes the difference.
        row("text area with email hint", area, {}, false, prose, {u"email"_s}, w, false, true, false);
        row("text area with password hint", area, {}, false, prose, {u"password"_s}, w, false, false, true);
        // An address as text refuses a plain field, as the next row shows; the document editor
        // subrole lifts that.
        row("document editor subrole", field, u"AXDocumentEditor"_s, false, u"a@b.co"_s, {}, w, false, true, false);
        row("no hints, e-mail text", field, {}, false, u"someone@example.com"_s, {}, w, false, false, false);
        row("no hints, two words", field, {}, false, u"hello there"_s, {}, w, false, true, false);
        // Both hints are needed for a refusal. Padding and capitals in the first do not matter,
        // and cm-content counts as one token among others. The three rows that follow each spoil
        // one half of the pair and pass.
        row("console prompt with cm-content", area, {}, false, prose, {u"  Console Prompt "_s, u"cm-editor cm-content"_s},
            w, false, false, false);
        row("console prompt alone", area, {}, false, prose, {u"console prompt"_s}, w, false, true, false);
        row("cm-content alone", area, {}, false, prose, {u"cm-content"_s}, w, false, true, false);
        row("cm-contents is not the token", area, {}, false, prose, {u"console prompt"_s, u"cm-contents"_s}, w, false,
            true, false);
        // accepts() finds this text equal to the candidate Message once trimmed, so the field
        // counts as empty, and empty text is not allowed in this row.
        row("placeholder text only", field, {}, false, u" Message "_s, {}, w, false, false, false);
    }
    void accepts() {
        QFETCH(QString, role);
        QFETCH(QString, subrole);
        QFETCH(bool, isProtected);
        QFETCH(QString, text);
        QFETCH(QStringList, hints);
        QFETCH(qint64, capabilities);
        QFETCH(bool, allowsEmptyText);
        QFETCH(bool, accepted);
        QFETCH(bool, rejectedWhateverText);
        const auto placeholder = EditableFieldPolicy::matchingPlaceholder(text, {u"Search"_s, u"Message"_s});
        QCOMPARE(EditableFieldPolicy::accepts(role, subrole, isProtected, text, placeholder, hints,
                                              MutationCapabilities{capabilities}, allowsEmptyText),
                 accepted);
        // No text or placeholder is passed: this question can be put before anything is read from
        // the field.
        QCOMPARE(EditableFieldPolicy::rejectsRegardlessOfText(role, subrole, isProtected, hints,
                                                              MutationCapabilities{capabilities}),
                 rejectedWhateverText);
    }

    void emptyOrPlaceholderPassWhenAllowed() {
        // Null text, blank text and a shown placeholder are treated alike: the last argument alone
        // flips the verdict for all three.
        for (const QString &text : {QString(), u" \n "_s, u"Message"_s}) {
            const auto placeholder = EditableFieldPolicy::matchingPlaceholder(text, {u"Message"_s});
            QVERIFY(!EditableFieldPolicy::accepts(u"AXTextArea"_s, {}, false, text, placeholder, {}, writable, false));
            QVERIFY(EditableFieldPolicy::accepts(u"AXTextArea"_s, {}, false, text, placeholder, {}, writable, true));
        }
    }

    // The whole value decides the shape: an ordinary word beside the number or before the web
    // address is enough to make the answer false, and punctuation without a digit proves nothing.
    void valueShapes_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("specialised");
        QTest::addRow("telephone") << u"+1 (555) 010-9999"_s << true;
        QTest::addRow("amount in euros") << u"12,50 \u20AC"_s << true;
        QTest::addRow("date") << u"2024-05-01"_s << true;
        QTest::addRow("Arabic-Indic digits") << u"\u0661\u0662\u0663"_s << true;
        QTest::addRow("word and at sign") << u"someone@"_s << true;
        QTest::addRow("e-mail address") << u" a.b@example.org "_s << true;
        QTest::addRow("WWW. in capitals") << u"WWW.example.com/path"_s << true;
        QTest::addRow("https address") << u"https://example.com"_s << true;
        QTest::addRow("word before the address") << u"see www.example.com"_s << false;
        QTest::addRow("twelve apples") << u"12 apples"_s << false;
        QTest::addRow("call 555") << u"call 555"_s << false;
        QTest::addRow("punctuation without digits") << u"(-)"_s << false;
        QTest::addRow("empty") << QString() << false;
        QTest::addRow("two at signs") << u"a@b@c"_s << false;
    }
    void valueShapes() {
        QFETCH(QString, value);
        QFETCH(bool, specialised);
        QCOMPARE(EditableFieldPolicy::hasSpecializedValueShape(value), specialised);
    }

    void semanticWords_data() {
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QStringList>("words");
        QTest::addRow("camel case") << u"cardNumber"_s << QStringList{u"card"_s, u"number"_s};
        // The digit stays with the word before it: address2Line breaks between 2 and L, giving
        // address2 and line.
        QTest::addRow("digit before capital") << u"address2Line"_s << QStringList{u"address2"_s, u"line"_s};
        QTest::addRow("runs of capitals stay") << u"CVVCode"_s << QStringList{u"cvvcode"_s};
        QTest::addRow("punctuation splits") << u"Card-number__x"_s << QStringList{u"card"_s, u"number"_s, u"x"_s};
        QTest::addRow("non-Latin letters are letters") << u"\u0418\u043C\u044F user"_s
                                                       << QStringList{u"\u0438\u043C\u044F"_s, u"user"_s};
        QTest::addRow("nothing but symbols") << u"--//"_s << QStringList();
    }
    void semanticWords() {
        QFETCH(QString, hint);
        QFETCH(QStringList, words);
        QCOMPARE(EditableFieldPolicy::semanticWords(hint), words);
    }

    void placeholders() {
        QCOMPARE(EditableFieldPolicy::matchingPlaceholder(u"  Message "_s, {u"Search"_s, u"Message"_s}), u"Message"_s);
        // The candidate comes back as it was given, with its own white space, not in the trimmed
        // form used for the comparison.
        QCOMPARE(EditableFieldPolicy::matchingPlaceholder(u"Message"_s, {u" Message\n"_s}), u" Message\n"_s);
        QVERIFY(!EditableFieldPolicy::matchingPlaceholder(std::nullopt, {u"Message"_s}));
        QVERIFY(!EditableFieldPolicy::matchingPlaceholder(u"Messages"_s, {u"Message"_s}));
        // Canonical equality: a precomposed letter equals the letter with a combining mark.
        QCOMPARE(EditableFieldPolicy::matchingPlaceholder(u"R\u00E9ponse"_s, {u"Re\u0301ponse"_s}), u"Re\u0301ponse"_s);
        // Composed and combining spellings of the placeholder must match here too, or a field
        // showing only its placeholder would count as filled.
        QVERIFY(!EditableFieldPolicy::containsActualText(u"Re\u0301ponse"_s, u"R\u00E9ponse"_s));
        QVERIFY(EditableFieldPolicy::containsActualText(u"Hi"_s, std::nullopt));
        QVERIFY(!EditableFieldPolicy::containsActualText(u"\u00A0\u2028"_s, std::nullopt));
    }
};

DZ_TEST_MAIN(FieldPolicyTest)
#include "tst_field_policy.moc"
