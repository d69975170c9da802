// The typed user defaults: the read rules the stores depend on, and a file that survives
// restarts and bad contents without losing anything (what both backends share is the
// contract in tst_user_defaults_backends).
#include "DazEvizaCore/Files/UserDefaults.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <functional>
#include <limits>

// GCC 12 under the sanitizers reports a moved-from std::variant holding a QByteArray as
// maybe uninitialized when the table of values below is built; it is not.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

using dz::DefaultsValue;
using dz::InMemoryUserDefaults;
using dz::JsonFileUserDefaults;
using dz::UserDefaults;
using dz::WallTime;

// Checks how the typed reads convert stored settings and how the JSON file behind them behaves.
// The conversion table runs on the in-memory store. The file tests work in temporary folders and
// mostly judge the result from outside, by opening a second store on the same path or reading the
// raw bytes, since a store's own answers could come from memory. Contents that cannot be decoded
// are hidden from reads but must still be found on disk after a write.
Q_DECLARE_METATYPE(DefaultsValue)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

WallTime at(qint64 nanoseconds) { return WallTime(std::chrono::nanoseconds(nanoseconds)); }

QByteArray readFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

// The parent folder is created first, because QFile does not create missing folders. The file is
// closed when the function returns, so the bytes are in place for the store opened next.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace

class UserDefaultsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row stores one value and lists what the accessors must make of it. The boolean, integer
    // and real reads are judged separately, so one value can read as true, 0 and 0.5.
    void typedReads_data() {
        QTest::addColumn<DefaultsValue>("value");
        QTest::addColumn<bool>("asBool");
        QTest::addColumn<qint64>("asInteger");
        QTest::addColumn<double>("asDouble");
        QTest::addColumn<std::optional<QString>>("asString");
        QTest::addColumn<bool>("isData");

        const auto none = std::optional<QString>();
        auto text = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };
        auto str = [](const char *s) { return DefaultsValue(QString::fromUtf8(s)); };

        // A boolean reads as the text 1 or 0, not as true or false.
        QTest::addRow("true") << DefaultsValue(true) << true << qint64(1) << 1.0 << text("1") << false;
        QTest::addRow("false") << DefaultsValue(false) << false << qint64(0) << 0.0 << text("0") << false;
        QTest::addRow("integer 3") << DefaultsValue(3) << true << qint64(3) << 3.0 << text("3") << false;
        QTest::addRow("integer 0") << DefaultsValue(0) << false << qint64(0) << 0.0 << text("0") << false;
        QTest::addRow("negative integer") << DefaultsValue(-5) << true << qint64(-5) << -5.0 << text("-5") << false;
        QTest::addRow("real truncates toward zero") << DefaultsValue(-2.75) << true << qint64(-2) << -2.75 << text("-2.75") << false;
        // Truth is judged on the real itself: going through the integer, which truncates to 0,
        // would give false.
        QTest::addRow("real 0.5 is true") << DefaultsValue(0.5) << true << qint64(0) << 0.5 << text("0.5") << false;
        QTest::addRow("huge real clamps") << DefaultsValue(1e30) << true << std::numeric_limits<qint64>::max() << 1e30 << text("1e+30") << false;
        // The word counts for the boolean; the numeric reads find no digits and give 0.
        QTest::addRow("text YES") << str("YES") << true << qint64(0) << 0.0 << text("YES") << false;
        QTest::addRow("text true") << str("true") << true << qint64(0) << 0.0 << text("true") << false;
        QTest::addRow("text 1") << str("1") << true << qint64(1) << 1.0 << text("1") << false;
        QTest::addRow("text no") << str("no") << false << qint64(0) << 0.0 << text("no") << false;
        QTest::addRow("text false") << str("false") << false << qint64(0) << 0.0 << text("false") << false;
        QTest::addRow("text 0") << str("0") << false << qint64(0) << 0.0 << text("0") << false;
        QTest::addRow("leading zeros then 7") << str("007") << true << qint64(7) << 7.0 << text("007") << false;
        // Leading blanks are skipped, the sign is taken and reading stops at the first character
        // that does not fit, so the trailing letters do not spoil the number.
        QTest::addRow("blanks and sign") << str("  -42abc") << true << qint64(-42) << -42.0 << text("  -42abc") << false;
        QTest::addRow("numeric text with fraction") << str("3.9") << true << qint64(3) << 3.9 << text("3.9") << false;
        // The integer read stops at the point and gives 1; the real read takes the exponent too,
        // 1.5 times 100 = 150, and stops at the x.
        QTest::addRow("exponent text") << str("1.5e2x") << true << qint64(1) << 150.0 << text("1.5e2x") << false;
        QTest::addRow("text not a number") << str("abc") << false << qint64(0) << 0.0 << text("abc") << false;
        QTest::addRow("empty text") << str("") << false << qint64(0) << 0.0 << text("") << false;
        // Past the integer range the value stays at the limit instead of wrapping round; the real
        // read still gives 1e20.
        QTest::addRow("integer text overflow clamps") << str("99999999999999999999") << true
                                                      << std::numeric_limits<qint64>::max() << 1e20 << text("99999999999999999999") << false;
        QTest::addRow("negative overflow clamps") << str("-99999999999999999999") << true
                                                  << std::numeric_limits<qint64>::min() << -1e20 << text("-99999999999999999999") << false;
        // The smallest integer is in range although its digits without the sign are one more than
        // the largest, so reading them as a positive qint64 and negating afterwards would
        // overflow.
        QTest::addRow("minimum integer text") << str("-9223372036854775808") << true
                                              << std::numeric_limits<qint64>::min() << -9223372036854775808.0
                                              << text("-9223372036854775808") << false;
        QTest::addRow("data is only data") << DefaultsValue(QByteArray("1")) << false << qint64(0) << 0.0 << none << true;
        QTest::addRow("date is only a date") << DefaultsValue(at(5)) << false << qint64(0) << 0.0 << none << false;
    }
    void typedReads() {
        QFETCH(DefaultsValue, value);
        QFETCH(bool, asBool);
        QFETCH(qint64, asInteger);
        QFETCH(double, asDouble);
        QFETCH(std::optional<QString>, asString);
        QFETCH(bool, isData);

        InMemoryUserDefaults defaults;
        defaults.set(QStringLiteral("k"), value);
        QCOMPARE(defaults.boolValue(QStringLiteral("k")), asBool);
        QCOMPARE(defaults.integer(QStringLiteral("k")), asInteger);
        QCOMPARE(defaults.doubleValue(QStringLiteral("k")), asDouble);
        QCOMPARE(defaults.string(QStringLiteral("k")), asString);
        QCOMPARE(defaults.data(QStringLiteral("k")).has_value(), isData);
        // Dates need no column of their own: only a value of type date may read as one.
        QCOMPARE(defaults.date(QStringLiteral("k")).has_value(), value.type() == DefaultsValue::Type::date);
    }

    void fileKeepsEveryValueExactlyAcrossRestarts() {
        QTemporaryDir dir;
        // The folders do not exist yet, so the first write also has to create them.
        const QString path = dir.path() + QStringLiteral("/nested/folder/defaults.json");
        // Includes values that a plain JSON number cannot carry: integers beyond 2^53 can lose
        // digits as doubles, and infinity has no JSON form. The data holds a zero byte, so its
        // length is passed explicitly.
        const QList<std::pair<QString, DefaultsValue>> values{
            {QStringLiteral("bool"), DefaultsValue(true)},
            {QStringLiteral("int.max"), DefaultsValue(std::numeric_limits<qint64>::max())},
            {QStringLiteral("int.min"), DefaultsValue(std::numeric_limits<qint64>::min())},
            {QStringLiteral("real"), DefaultsValue(0.1)},
            {QStringLiteral("real.inf"), DefaultsValue(-std::numeric_limits<double>::infinity())},
            {QStringLiteral("text"), DefaultsValue(QStringLiteral("Café \U0001F600\n\"quoted\""))},
            {QStringLiteral("data"), DefaultsValue(QByteArray("\x00\xff{}", 4))},
            {QStringLiteral("date"), DefaultsValue(at(1'766'000'000'123'456'789))},
            {QStringLiteral("date.before1970"), DefaultsValue(at(-1))},
        };
        {
            // The block ends the first store before the second opens, so what is read back comes
            // from the file.
            JsonFileUserDefaults defaults(path);
            for (const auto &[key, value] : values) {
                defaults.set(key, value);
            }
            // NaN is not equal to itself, so it is kept out of the table and checked with isnan
            // below.
            defaults.set(QStringLiteral("real.nan"), DefaultsValue(std::nan("")));
            QVERIFY(!defaults.lastWriteError());
        }
        JsonFileUserDefaults reread(path);
        QVERIFY(!reread.loadError());
        for (const auto &[key, value] : values) {
            QCOMPARE(reread.object(key), value);
        }
        QVERIFY(std::isnan(reread.doubleValue(QStringLiteral("real.nan"))));
        // doubleValue() also converts text, so the type is checked separately.
        QCOMPARE(reread.object(QStringLiteral("real.nan"))->type(), DefaultsValue::Type::real);
        // Only the owner may read settings.
        QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
                 QFileDevice::Permissions());
    }

    void unreadableFileIsKeptBeforeTheFirstWrite_data() {
        QTest::addColumn<QByteArray>("contents");
        // Cut off in the middle, so it does not parse; the next three rows parse but have the
        // wrong root, format number or kind of values.
        QTest::addRow("not JSON") << QByteArray("{\"format\":1,\"values\":{");
        QTest::addRow("an array") << QByteArray("[1,2]");
        QTest::addRow("unknown format") << QByteArray(R"({"format":2,"values":{}})");
        QTest::addRow("values not an object") << QByteArray(R"({"format":1,"values":[]})");
        QTest::addRow("empty file") << QByteArray("");
    }
    void unreadableFileIsKeptBeforeTheFirstWrite() {
        QFETCH(QByteArray, contents);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/defaults.json");
        writeFile(path, contents);

        JsonFileUserDefaults defaults(path);
        QVERIFY(defaults.loadError());
        QVERIFY(defaults.keys().isEmpty());
        QCOMPARE(readFile(path), contents); // reading alone changes nothing on disk

        // The first write must set the old bytes aside. The second must not do the same to the
        // file the store has just written itself.
        defaults.set(QStringLiteral("k"), DefaultsValue(1));
        defaults.set(QStringLiteral("k2"), DefaultsValue(2));
        QCOMPARE(readFile(path + QStringLiteral(".unreadable")), contents);
        QVERIFY(!QFile::exists(path + QStringLiteral(".unreadable-2"))); // kept once, not per write
        QCOMPARE(JsonFileUserDefaults(path).integer(QStringLiteral("k2")), qint64(2));
    }

    void secondUnreadableFileDoesNotReplaceTheFirstCopy() {
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/defaults.json");
        writeFile(path + QStringLiteral(".unreadable"), "older");
        writeFile(path, "newer");
        // A name already taken is not overwritten; the next copy gets the suffix -2.
        JsonFileUserDefaults(path).set(QStringLiteral("k"), DefaultsValue(true));
        QCOMPARE(readFile(path + QStringLiteral(".unreadable")), QByteArray("older"));
        QCOMPARE(readFile(path + QStringLiteral(".unreadable-2")), QByteArray("newer"));
    }

    void entriesThatDoNotDecodeAreInvisibleButKept_data() {
        QTest::addColumn<QByteArray>("entry");
        QTest::addRow("unknown type") << QByteArray(R"({"type":"array","value":[1]})");
        QTest::addRow("integer as a number") << QByteArray(R"({"type":"integer","value":5})");
        // Stored integers are read strictly: a plus sign or a leading blank is refused, while the
        // typed read of a text skips leading blanks.
        QTest::addRow("integer text with a plus") << QByteArray(R"({"type":"integer","value":"+5"})");
        // One above the largest qint64. Here it is refused, where the typed read of a text would
        // clamp it.
        QTest::addRow("integer text out of range") << QByteArray(R"({"type":"integer","value":"9223372036854775808"})");
        QTest::addRow("integer text with blanks") << QByteArray(R"({"type":"integer","value":" 5"})");
        QTest::addRow("bool as text") << QByteArray(R"({"type":"bool","value":"true"})");
        QTest::addRow("bad base64") << QByteArray(R"({"type":"data","value":"@@@"})");
        QTest::addRow("date as a number") << QByteArray(R"({"type":"date","value":1.5})");
        QTest::addRow("real as other text") << QByteArray(R"({"type":"real","value":"1.5"})");
        QTest::addRow("no type") << QByteArray(R"({"value":true})");
        QTest::addRow("not an object") << QByteArray(R"(true)");
    }
    void entriesThatDoNotDecodeAreInvisibleButKept() {
        QFETCH(QByteArray, entry);
        QTemporaryDir dir;
        const QString path = dir.path() + QStringLiteral("/defaults.json");
        // The odd entry sits beside a good one, which must still load: one undecodable entry does
        // not make the file unreadable.
        writeFile(path, R"({"format":1,"values":{"odd":)" + entry +
                            R"(,"good":{"type":"string","value":"ok"}}})");
        {
            JsonFileUserDefaults defaults(path);
            QVERIFY(!defaults.loadError());
            QVERIFY(!defaults.contains(QStringLiteral("odd")));
            QCOMPARE(defaults.string(QStringLiteral("good")), QStringLiteral("ok"));
            // Setting another key rewrites the file, which is when the hidden entry could get
            // lost.
            defaults.set(QStringLiteral("other"), DefaultsValue(1));
        }
        // Read as raw JSON, because the store does not show the hidden entry.
        const QJsonObject values =
            QJsonDocument::fromJson(readFile(path)).object().value(QStringLiteral("values")).toObject();
        // Wrapped in an array because fromJson() accepts only an object or array at the root, and
        // one of the entries is a bare true.
        QCOMPARE(values.value(QStringLiteral("odd")), QJsonDocument::fromJson("[" + entry + "]").array().at(0));

        // Setting or removing the key replaces the kept entry.
        JsonFileUserDefaults defaults(path);
        // Removal has to reach the stored entry even though contains() denies it.
        defaults.removeObject(QStringLiteral("odd"));
        QVERIFY(!QJsonDocument::fromJson(readFile(path)).object().value(QStringLiteral("values")).toObject().contains(
            QStringLiteral("odd")));
    }

    void failedWriteKeepsTheValueInMemory() {
        QTemporaryDir dir;
        // The folder the file should live in is a plain file, so nothing can be written.
        writeFile(dir.path() + QStringLiteral("/blocker"), "x");
        JsonFileUserDefaults defaults(dir.path() + QStringLiteral("/blocker/defaults.json"));
        defaults.set(QStringLiteral("k"), DefaultsValue(true));
        QVERIFY(defaults.lastWriteError());
        // The failure shows in lastWriteError(), while reads go on from memory with the new value.
        QCOMPARE(defaults.boolValue(QStringLiteral("k")), true);
    }

};

DZ_TEST_MAIN(UserDefaultsTest)
#include "tst_user_defaults.moc"
