// The stored records: their exact JSON, strict reading, equality, the weekly roll-over of the
// fix counters, and the assistant state's names.
#include "DazEvizaCore/Time/ReferenceDate.h"
#include "Models/AssistantState.h"
#include "DazEvizaCore/Models/PersistedSettings.h"
#include "support/TestMain.h"

using namespace dz;

namespace {

// The result is dereferenced unchecked, so pass only a number of seconds that converts.
WallTime ref(double seconds) { return *wallTimeFromReferenceSeconds(seconds); }
const QUuid uuid = QUuid(QStringLiteral("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));

// Fixes the locale to en_US, whose weeks start on Sunday, so only the time zone varies between
// calendars. The zone must be a valid identifier because the result is dereferenced unchecked.
Calendar calendarIn(const char *zone) { return *Calendar::make(QStringLiteral("en_US"), QString::fromLatin1(zone)); }

// Reduces a decode to whether it gave a value; the decoded contents are not checked here.
template <typename T>
bool decodes(const QByteArray &json) {
    return T::decode(json).has_value();
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot it is named after.
class SettingsRecordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void goldenJson() {
        const AppPreference app{uuid, QStringLiteral("com.example.Notes"), QStringLiteral("Notes"), false, ref(86400), ref(-0.5)};
        // The comparison is byte for byte, so it pins key order, the absence of spaces, the
        // upper-case id and the number format: 86400 has no decimal point, and -0.5 lies before
        // the reference instant.
        QCOMPARE(*app.encode(), QByteArray("{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"bundleIdentifier\":"
                                           "\"com.example.Notes\",\"displayName\":\"Notes\",\"checkingEnabled\":false,"
                                           "\"createdAt\":86400,\"updatedAt\":-0.5}"));
        const IgnoredRule rule{uuid, QStringLiteral("a/b"), ref(0)};
        // The slash in a/b is expected as \/, so an encoder that leaves slashes bare fails here.
        QCOMPARE(*rule.encode(), QByteArray("{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"ruleID\":\"a\\/b\",\"createdAt\":0}"));
        const CustomDictionaryEntry entry{uuid, QStringLiteral("cafe"), QStringLiteral("Café"), ref(1.25)};
        QCOMPARE(*entry.encode(), QByteArray("{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"normalizedWord\":\"cafe\","
                                             "\"displayWord\":\"Caf\xc3\xa9\",\"createdAt\":1.25}"));
        // An unset weekStart is left out altogether, not written as null.
        QCOMPARE(*FixStats{}.encode(), QByteArray("{\"total\":0,\"week\":0}"));
        QCOMPARE(*(FixStats{9, 2, ref(86400)}.encode()), QByteArray("{\"total\":9,\"week\":2,\"weekStart\":86400}"));

        // What was written reads back equal.
        QCOMPARE(*AppPreference::decode(*app.encode()), app);
        QCOMPARE(*IgnoredRule::decode(*rule.encode()), rule);
        QCOMPARE(*CustomDictionaryEntry::decode(*entry.encode()), entry);
    }

    void readingIsStrict_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("reads");
        const QByteArray id = "\"id\":\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\"";
        QTest::addRow("entry: lower-case id reads") << "{" + id + ",\"normalizedWord\":\"a\",\"displayWord\":\"A\",\"createdAt\":1}" << true;
        QTest::addRow("entry: extra key is ignored")
            << "{" + id + ",\"normalizedWord\":\"a\",\"displayWord\":\"A\",\"createdAt\":1,\"later\":[1]}" << true;
        QTest::addRow("entry: no displayWord") << "{" + id + ",\"normalizedWord\":\"a\",\"createdAt\":1}" << false;
        QTest::addRow("entry: date as text") << "{" + id + ",\"normalizedWord\":\"a\",\"displayWord\":\"A\",\"createdAt\":\"1\"}" << false;
        QTest::addRow("rule: id not a UUID") << QByteArray("{\"id\":\"abc\",\"ruleID\":\"r\",\"createdAt\":0}") << false;
        // The key is present but null, which a required field refuses just as it refuses a missing
        // one.
        QTest::addRow("rule: null ruleID") << "{" + id + ",\"ruleID\":null,\"createdAt\":0}" << false;
    }
    void readingIsStrict() {
        QFETCH(QByteArray, json);
        QFETCH(bool, reads);
        // The record type is picked by searching the JSON for ruleID. A new rule row that lacks
        // this text would be decoded as a dictionary entry and could pass or fail for the wrong
        // reason.
        const bool isRule = json.contains("ruleID");
        QCOMPARE(isRule ? decodes<IgnoredRule>(json) : decodes<CustomDictionaryEntry>(json), reads);
    }

    void applicationSwitchIsStrict() {
        // The object is left open after the last key, so each check appends its own value and the
        // closing brace.
        const QByteArray base = "{\"id\":\"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\"bundleIdentifier\":\"b\",\"displayName\":\"B\","
                                "\"createdAt\":0,\"updatedAt\":0,\"checkingEnabled\":";
        QVERIFY(decodes<AppPreference>(base + "true}"));
        QVERIFY(!decodes<AppPreference>(base + "\"true\"}"));
        QVERIFY(!decodes<AppPreference>(base + "1}"));
    }

    void fixStatsWeekStartIsOptional() {
        // A week count of 7 above a total of 3 still reads: decoding does not compare the counters
        // with each other.
        QCOMPARE(*FixStats::decode("{\"total\":3,\"week\":7}"), (FixStats{3, 7, std::nullopt}));
        QCOMPARE(*FixStats::decode("{\"total\":3,\"week\":7,\"weekStart\":null}"), (FixStats{3, 7, std::nullopt}));
        QVERIFY(!FixStats::decode("{\"total\":3.5,\"week\":7}"));
        QVERIFY(!FixStats::decode("{\"week\":7}"));
    }

    void equalityIsCanonicalText() {
        const CustomDictionaryEntry composed{uuid, QStringLiteral("cafe"), QStringLiteral("Caf\u00e9"), ref(1)};
        CustomDictionaryEntry decomposed = composed;
        // The accent is now a separate combining character after a plain e: five UTF-16 units
        // instead of four, yet canonically equivalent text.
        decomposed.displayWord = QStringLiteral("Cafe\u0301");
        QCOMPARE(composed, decomposed);
        // Equal entries must hash alike, or a hash container would miss one when looked up by the
        // other.
        QCOMPARE(qHash(composed), qHash(decomposed));
        CustomDictionaryEntry later = composed;
        // One microsecond is enough to make two entries differ.
        later.createdAt = ref(1.000001);
        QVERIFY(!(composed == later)); // dates compare as exact instants
        QVERIFY(qHash(composed) != qHash(later) || !(composed == later));
    }

    void weeklyRollOver() {
        const Calendar utc = calendarIn("UTC");
        // 2026-01-07 (a Wednesday); the en_US week starts on Sunday 2026-01-04.
        const WallTime wednesday = WallTime(std::chrono::seconds(1767744000));
        // Three days (259200 seconds) before wednesday, at midnight UTC. In Berlin the same Sunday
        // begins an hour earlier, so a count stored against this instant does not match that
        // calendar's week and is reset to 0.
        const WallTime sunday = WallTime(std::chrono::seconds(1767484800));

        // With no week start stored, the 7 cannot be tied to the current week: it drops to 0, the
        // total stays 10 and the start is filled in.
        const FixStats stored{10, 7, std::nullopt};
        const FixStats rolled = stored.current(wednesday, utc);
        QCOMPARE(rolled, (FixStats{10, 0, sunday}));
        // A second roll-over in the same week changes nothing.
        const FixStats counted{10, 4, sunday};
        // 48 hours later is Friday 2026-01-09, still inside the week that began on the 4th, so the
        // count of 4 survives.
        QCOMPARE(counted.current(wednesday + std::chrono::hours(48), utc), counted);
        // The clock set back into an earlier week also starts over.
        QCOMPARE(counted.current(wednesday - std::chrono::hours(24 * 7), utc),
                 (FixStats{10, 0, sunday - std::chrono::hours(24 * 7)}));
        // Another time zone puts the week start at another instant.
        QCOMPARE(counted.current(wednesday, calendarIn("Europe/Berlin")).week, qint64(0));
    }

    void assistantState() {
        QCOMPARE(AssistantState::error(QStringLiteral("A")), AssistantState::error(QStringLiteral("A")));
        QVERIFY(!(AssistantState::error(QStringLiteral("A")) == AssistantState::error(QStringLiteral("B"))));
        // The kind takes part in equality, so an error with no message still differs from idle.
        QVERIFY(!(AssistantState::error(QString()) == AssistantState(AssistantState::Kind::idle)));
        // The diagnostic name leaves the error's message out.
        QCOMPARE(AssistantState::error(QStringLiteral("anything")).diagnosticName(), QStringLiteral("error"));
        const QStringList names{QStringLiteral("launching"), QStringLiteral("onboarding"),
                                QStringLiteral("accessibility_required"), QStringLiteral("paused"),
                                QStringLiteral("idle"), QStringLiteral("observing_field"),
                                QStringLiteral("analyzing_ai"), QStringLiteral("presenting_corrections"),
                                QStringLiteral("applying_correction")};
        for (int i = 0; i < names.size(); ++i) {
            // The kind is cast from the list position plus one, so the names must stay in
            // enumerator order: launching is 1 and applying_correction is 9. Reordering the enum
            // without the list fails here.
            QCOMPARE(AssistantState(AssistantState::Kind(i + 1)).diagnosticName(), names.at(i));
        }
    }
};

// Because the class with Q_OBJECT is defined in a .cpp file, the moc output has to be included at
// the end; without it the meta-object code would be missing at link time.
DZ_TEST_MAIN(SettingsRecordsTest)
#include "tst_settings_records.moc"
