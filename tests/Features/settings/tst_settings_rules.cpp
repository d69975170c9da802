// The Settings page's decisions without a view: the update card, the version line, the send
// guard's subtitle, when Add is enabled, the account's identity lines and the shortcut caps.
#include "Core/Hotkeys/ShortcutCaps.h"
#include "Features/Settings/SettingsRules.h"
#include "support/GuiTestMain.h"

using namespace dz;
using namespace Qt::Literals::StringLiterals;

using OptionalText = std::optional<QString>;
using Card = std::optional<SettingsRules::UpdateCard>;

// Most slots here come in pairs: the slot ending in _data fills a table, and the slot of the same
// name runs once per row. QTEST compares the result with the named column of the current row, so
// the expected value needs no QFETCH.
class SettingsRulesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A downloaded version wins over a pending one. With 2.0 downloaded and 2.1 pending, the card
    // names 2.0 and offers Restart; 2.1 with Update appears once nothing is downloaded. An empty
    // Card means that no card is shown.
    void updateCard_data() {
        QTest::addColumn<OptionalText>("downloaded");
        QTest::addColumn<OptionalText>("pending");
        QTest::addColumn<Card>("card");
        QTest::addRow("no versions, no card") << OptionalText{} << OptionalText{} << Card{};
        QTest::addRow("both: downloaded, Restart") << OptionalText(u"2.0"_s) << OptionalText(u"2.1"_s)
                                                   << Card({u"2.0"_s, u"Restart"_s});
        QTest::addRow("downloaded only") << OptionalText(u"2.0"_s) << OptionalText{} << Card({u"2.0"_s, u"Restart"_s});
        QTest::addRow("pending only: Update") << OptionalText{} << OptionalText(u"2.1"_s) << Card({u"2.1"_s, u"Update"_s});
    }
    void updateCard() {
        QFETCH(OptionalText, downloaded);
        QFETCH(OptionalText, pending);
        QTEST(SettingsRules::updateCard(downloaded, pending), "card");
    }

    // A missing version and an empty one give the same line, the name with its trailing space. The
    // comparison is exact, so trimming the line would break the last two rows.
    void versionLine_data() {
        QTest::addColumn<OptionalText>("version");
        QTest::addColumn<QString>("line");
        QTest::addRow("a version") << OptionalText(u"1.4.2"_s) << u"DazEviza 1.4.2"_s;
        QTest::addRow("none keeps the space") << OptionalText{} << u"DazEviza "_s;
        QTest::addRow("empty keeps the space") << OptionalText(u""_s) << u"DazEviza "_s;
    }
    void versionLine() {
        QFETCH(OptionalText, version);
        QTEST(SettingsRules::versionLine(version), "line");
    }

    // Both sentences are compared whole, so a change of wording has to be made here as well.
    void sendGuardSubtitleFollowsTheKeyTap() {
        QCOMPARE(SettingsRules::sendGuardSubtitle(true),
                 u"In Slack, Messages, Mail and ChatGPT, Zeziz shows open typos before a message goes out."_s);
        QCOMPARE(SettingsRules::sendGuardSubtitle(false), u"Unavailable until DazEviza has Accessibility access."_s);
    }

    // Spaces and tabs are what counts as blank. Line breaks and the no-break space enable Add, so
    // replacing the rule with QString::trimmed(), which strips those too, would fail the last two
    // rows.
    void canAddDictionaryWord_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<bool>("enabled");
        QTest::addRow("empty") << u""_s << false;
        QTest::addRow("spaces and tabs") << u" \t  \t"_s << false;
        QTest::addRow("a word") << u"Zeziz"_s << true;
        QTest::addRow("a word among spaces") << u"  Zeziz\t"_s << true;
        QTest::addRow("line breaks only") << u"\n\r\n"_s << true;
        QTest::addRow("no-break space") << u"\u00A0"_s << true;
    }
    void canAddDictionaryWord() {
        QFETCH(QString, word);
        QTEST(SettingsRules::canAddDictionaryWord(word), "enabled");
    }

    // The title is the email, or "Signed in" when the email is absent or empty. The provider line
    // says Google when apple is false and google is true; the other combinations listed, including
    // both flags false, say Apple.
    void accountLines_data() {
        QTest::addColumn<std::optional<QString>>("email");
        QTest::addColumn<bool>("apple");
        QTest::addColumn<std::optional<bool>>("google");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("provider");
        const QString mail = u"reader@example.com"_s;
        QTest::addRow("no email") << std::optional<QString>{} << true << std::optional<bool>{} << u"Signed in"_s
                                  << u"Signed in with Apple"_s;
        QTest::addRow("empty email") << std::optional<QString>(u""_s) << true << std::optional<bool>{} << u"Signed in"_s
                                     << u"Signed in with Apple"_s;
        QTest::addRow("both providers") << std::optional(mail) << true << std::optional(true) << mail
                                        << u"Signed in with Apple"_s;
        QTest::addRow("google only") << std::optional(mail) << false << std::optional(true) << mail
                                     << u"Signed in with Google"_s;
        QTest::addRow("apple false, google absent") << std::optional(mail) << false << std::optional<bool>{} << mail
                                                    << u"Signed in with Apple"_s;
        QTest::addRow("apple false, google false") << std::optional(mail) << false << std::optional(false) << mail
                                                   << u"Signed in with Apple"_s;
    }
    void accountLines() {
        QFETCH(std::optional<QString>, email);
        QFETCH(bool, apple);
        QFETCH(std::optional<bool>, google);
        // The id is random for each row, so neither line can depend on it.
        const SubscriberAccount account{QUuid::createUuid(), email, apple, google};
        QTEST(SettingsRules::accountTitle(account), "title");
        QTEST(SettingsRules::providerLine(account), "provider");
    }

    // The one table of shortcut caps: three global rows, four card rows, the original symbols
    // kept beside the keys that work here, and a single cap for the explanation.
    void shortcutCapsTable() {
        const auto caps = shortcutCaps();
        // Seven rows in total and three global ones, counted below, leave four for the cards.
        QCOMPARE(caps.size(), 7);
        QStringList linux;
        QStringList symbols;
        int global = 0;
        for (const auto &row : caps) {
            global += row.group == ShortcutGroup::global ? 1 : 0;
            // Joining the keys with a space makes one string per row, so a missing, added or
            // reordered key shows up in the list comparison.
            linux.append(row.linuxKeys.join(u' '));
            symbols.append(row.symbols.join(u' '));
        }
        QCOMPARE(global, 3);
        QCOMPARE(symbols, (QStringList{u"⌥ ⌘ ."_s, u"⌥ ⌘ R"_s, u"⌥ ⌘ P"_s, u"⌃ ⌥ ⏎"_s, u"⌃ ⌥ ⌫"_s, u"⌃ ⌥ → ←"_s, u"Hold ⌥"_s}));
        // The order of rows matters as much as their keys. Option with Command becomes Ctrl Alt,
        // and Control with Option becomes Super Alt.
        QCOMPARE(linux, (QStringList{u"Ctrl Alt ."_s, u"Ctrl Alt R"_s, u"Ctrl Alt P"_s, u"Super Alt ⏎"_s,
                                     u"Super Alt ⌫"_s, u"Super Alt → ←"_s, u"Hold Alt"_s}));
        QCOMPARE(caps.last().action, ShortcutAction::explain);
        // The joined text "Hold Alt" would look the same for one cap or two, so the number of keys
        // is checked separately.
        QCOMPARE(caps.last().linuxKeys.size(), 1);
    }
};

DZ_TEST_GUI_MAIN(SettingsRulesTest)
#include "tst_settings_rules.moc"
