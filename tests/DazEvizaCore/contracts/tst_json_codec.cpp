// The strict JSON codec: parsing (numbers, strings, nesting, syntax), compact writing, record
// coding with key paths, and text equality by canonical equivalence.
#include "DazEvizaCore/Generated/JsonCodec.h"
#include "support/TestMain.h"

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;
using dz::DecodeError;
using dz::JsonValue;

namespace {

// Used to test strict enumerations: the specialization below gives it no fallback, so text that
// matches neither case is a decode error and not a default.
enum class Shade { light, dark };

struct Item {
    QString name;
    qint64 count = 0;
    // Tuple order sets the order of the written keys. Input order does not matter: the round-trip
    // test reads count before name and gets name first in the output.
    static auto jsonFields() {
        return std::tuple{dz::json::field("name", &Item::name), dz::json::field("count", &Item::count)};
    }
    DZ_JSON_RECORD(Item)
};

// Mixes required and optional members. A missing or null id is an error, while a missing or null
// shade or weight reads as an empty optional and is left out when the record is written.
struct Box {
    QUuid id;
    QList<Item> items;
    std::optional<Shade> shade;
    std::optional<double> weight;
    static auto jsonFields() {
        return std::tuple{dz::json::field("id", &Box::id), dz::json::field("items", &Box::items),
                          dz::json::field("shade", &Box::shade), dz::json::field("weight", &Box::weight)};
    }
    // The struct declares no decode or encode of its own; the members the tests call on Box come
    // from this macro, which relies on jsonFields above it.
    DZ_JSON_RECORD(Box)
};

} // namespace

// Stands at global scope because a template of dz cannot be specialized inside the unnamed
// namespace. It must also precede the test methods that instantiate the codec for Box, or the
// specialization would come too late for the compiler.
template <>
struct dz::StringEnum<Shade> {
    // The size is written by hand: a third entry does not compile until the 2 is raised with it.
    // Matching respects letter case, so "Dark" is not "dark".
    static constexpr std::array<EnumCase<Shade>, 2> cases{
        {{Shade::light, QLatin1StringView("light")}, {Shade::dark, QLatin1StringView("dark")}}};
    static constexpr std::optional<Shade> fallback = std::nullopt;
};

// Lets the kind serve as a test-table column: addColumn and QFETCH carry values as registered meta
// types.
Q_DECLARE_METATYPE(DecodeError::Kind)

class JsonCodecTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // For failing rows the value column is a filler 0, and for passing rows the kind column is a
    // filler; the test reads just the one that applies.
    void integersAreReadExactly_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        QTest::addColumn<DecodeError::Kind>("kind");
        const auto ok = DecodeError::Kind::syntax; // unused when the read succeeds
        QTest::addRow("largest") << "9223372036854775807"_ba << true << std::numeric_limits<qint64>::max() << ok;
        QTest::addRow("smallest") << "-9223372036854775808"_ba << true << std::numeric_limits<qint64>::min() << ok;
        // 9007199254740993 is 2^53 + 1, which a double cannot hold. Reading it by way of a double
        // would give 9007199254740992.
        QTest::addRow("beyond 2^53 stays exact") << "9007199254740993"_ba << true << qint64(9007199254740993) << ok;
        // A fraction made of zeros leaves the number whole. The digits lie above 2^53 and end in
        // an odd digit, so a detour through a double would change the value here too.
        QTest::addRow("fraction of zeros") << "12345678901234567.000"_ba << true << qint64(12345678901234567) << ok;
        QTest::addRow("exponent") << "1e2"_ba << true << qint64(100) << ok;
        QTest::addRow("upper-case exponent with sign") << "15E+1"_ba << true << qint64(150) << ok;
        // 1500e-2 moves the point two places left, to 15.00. The digits that land behind it are
        // zeros, so the number is still whole; 1e-1 below leaves a 1 there and is refused.
        QTest::addRow("negative exponent that stays whole") << "1500e-2"_ba << true << qint64(15) << ok;
        QTest::addRow("one point zero") << "1.0"_ba << true << qint64(1) << ok;
        QTest::addRow("negative zero") << "-0"_ba << true << qint64(0) << ok;
        // A zero mantissa stays zero whatever the exponent, so the size of the exponent alone must
        // not lead to outOfRange.
        QTest::addRow("zero with exponent") << "0e999"_ba << true << qint64(0) << ok;
        QTest::addRow("fraction") << "1.5"_ba << false << qint64(0) << DecodeError::Kind::notAnInteger;
        QTest::addRow("small fraction") << "1e-1"_ba << false << qint64(0) << DecodeError::Kind::notAnInteger;
        // The nearest double is exactly 1000000, so a whole-number test made on the double would
        // accept this. The decision has to come from the digits.
        QTest::addRow("fraction that rounds to a whole double")
            << "999999.99999999999999"_ba << false << qint64(0) << DecodeError::Kind::notAnInteger;
        QTest::addRow("one above the largest") << "9223372036854775808"_ba << false << qint64(0)
                                               << DecodeError::Kind::outOfRange;
        // As a double this becomes -2^63, which fits a qint64. A range check made after conversion
        // would let it pass and return the smallest value, one too high.
        QTest::addRow("one below the smallest rounds to it as a double")
            << "-9223372036854775809"_ba << false << qint64(0) << DecodeError::Kind::outOfRange;
        // 10^19 is whole but above the limit of about 9.22 * 10^18, hence outOfRange and not
        // notAnInteger.
        QTest::addRow("large exponent") << "1e19"_ba << false << qint64(0) << DecodeError::Kind::outOfRange;
        QTest::addRow("string") << "\"1\""_ba << false << qint64(0) << DecodeError::Kind::wrongType;
        // Null counts as an absent value and not as a wrong type. The record test relies on the
        // same rule when a null id reports "id: missing".
        QTest::addRow("null reads as missing") << "null"_ba << false << qint64(0) << DecodeError::Kind::missing;
    }
    void integersAreReadExactly() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        QFETCH(DecodeError::Kind, kind);
        const auto decoded = dz::json::decodeBytes<qint64>(json);
        QCOMPARE(decoded.has_value(), ok);
        // The result holds either a value or an error, so the branch reads the side that exists.
        // QCOMPARE above returns from the method on a mismatch, which keeps a wrong outcome from
        // reaching here.
        if (ok) {
            QCOMPARE(*decoded, value);
        } else {
            QCOMPARE(decoded.error().kind, kind);
        }
    }

    void realsAcceptIntegersAndRefuseWhatJsonCannotHold() {
        QCOMPARE(dz::json::decodeBytes<double>("1"_ba).value(), 1.0);
        QCOMPARE(dz::json::decodeBytes<double>("0.90000001"_ba).value(), 0.90000001);
        QCOMPARE(dz::json::decodeBytes<double>("-2.5e-3"_ba).value(), -0.0025);
        // Underflow is accepted and gives zero, while overflow, tested below, is refused. The two
        // ends of the range are deliberately unlike.
        QCOMPARE(dz::json::decodeBytes<double>("1e-400"_ba).value(), 0.0);
        // Thirty digits are far beyond a qint64, yet the text is a valid real: a whole number that
        // is too large for an integer may still be read as a double.
        QCOMPARE(dz::json::decodeBytes<double>("123456789012345678901234567890"_ba).value(), 1.2345678901234568e29);
        // Uses parse and not decodeBytes to show that the failure happens before a target type is
        // involved. The result would be infinity, which JSON has no way to write.
        QCOMPARE(dz::json::parse("1e400"_ba).error().kind, DecodeError::Kind::syntax);
        QCOMPARE(dz::json::parse("-1e400"_ba).error().kind, DecodeError::Kind::syntax);
    }

    void strings_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected"); // null QString: the parse fails
        QTest::addRow("plain") << "\"hello\""_ba << u"hello"_s;
        // Must be u""_s, which is empty but not null. A default QString() here would mean that the
        // parse is expected to fail.
        QTest::addRow("empty") << "\"\""_ba << u""_s;
        QTest::addRow("escapes") << "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\""_ba << u"\"\\/\b\f\n\r\t"_s;
        QTest::addRow("solidus plain or escaped") << R"("a/b\/c")"_ba << u"a/b/c"_s;
        QTest::addRow("unicode escape") << R"("\u00e9\u00C9")"_ba << u"éÉ"_s;
        // The literal carries its own length, so the expected string keeps the NUL and has three
        // characters instead of ending after the first.
        QTest::addRow("escaped NUL") << R"("a\u0000b")"_ba << QString(u"a\0b"_s);
        // The two halves combine to U+1F600: (0xD83D - 0xD800) * 0x400 + (0xDE00 - 0xDC00) +
        // 0x10000. The next rows break the pair in different ways, and each is an error.
        QTest::addRow("surrogate pair escape") << R"("\ud83d\ude00")"_ba << u"😀"_s;
        QTest::addRow("UTF-8 two, three and four bytes") << "\"é€😀\""_ba << u"é€😀"_s;
        QTest::addRow("UTF-8 after an escape") << "\"\\n\xc3\xa9\""_ba << u"\né"_s;
        QTest::addRow("lone high surrogate") << R"("\ud83d")"_ba << QString();
        QTest::addRow("lone high surrogate then text") << R"("\ud83dx")"_ba << QString();
        QTest::addRow("high surrogate then another high") << R"("\ud83d\ud83d")"_ba << QString();
        QTest::addRow("lone low surrogate") << R"("\ude00")"_ba << QString();
        QTest::addRow("short unicode escape") << R"("\u12")"_ba << QString();
        QTest::addRow("bad hex") << R"("\u12g4")"_ba << QString();
        QTest::addRow("unknown escape") << R"("\x")"_ba << QString();
        QTest::addRow("raw control character") << "\"a\tb\""_ba << QString();
        QTest::addRow("unterminated") << "\"abc"_ba << QString();
        QTest::addRow("unterminated after escape") << "\"abc\\"_ba << QString();
        // C0 AF is a two-byte spelling of "/" (2F). UTF-8 permits just the shortest form, so the
        // longer one is refused and not read as a slash.
        QTest::addRow("overlong UTF-8") << "\"\xc0\xaf\""_ba << QString();
        // ED A0 80 would decode to U+D800, a surrogate, which UTF-8 must not encode. The row after
        // it would decode to U+110000, one past the last code point.
        QTest::addRow("encoded surrogate") << "\"\xed\xa0\x80\""_ba << QString();
        QTest::addRow("beyond U+10FFFF") << "\"\xf4\x90\x80\x80\""_ba << QString();
        // E2 82 begins the three-byte euro sign, but the closing quote stands where the third byte
        // belongs.
        QTest::addRow("truncated UTF-8") << "\"\xe2\x82\""_ba << QString();
        QTest::addRow("stray continuation byte") << "\"\x80\""_ba << QString();
    }
    void strings() {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        const auto parsed = dz::json::parse(json);
        // A null expectation selects the failure branch. It also asks for a byte offset of at
        // least zero, so a syntax error has to say where it happened.
        if (expected.isNull()) {
            QVERIFY(!parsed);
            QCOMPARE(parsed.error().kind, DecodeError::Kind::syntax);
            QVERIFY(parsed.error().byteOffset >= 0);
        } else {
            QVERIFY2(parsed, qPrintable(parsed ? QString() : parsed.error().message()));
            QCOMPARE(parsed->toString(), expected);
        }
    }

    void syntax_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addRow("whitespace around") << " \t\r\n{ \"a\" : [ 1 , 2 ] }\n"_ba << true;
        QTest::addRow("literals") << "[true,false,null]"_ba << true;
        QTest::addRow("empty input") << ""_ba << false;
        QTest::addRow("only whitespace") << "  "_ba << false;
        QTest::addRow("trailing comma in object") << "{\"a\":1,}"_ba << false;
        QTest::addRow("trailing comma in array") << "[1,]"_ba << false;
        QTest::addRow("leading zero") << "01"_ba << false;
        QTest::addRow("plus sign") << "+1"_ba << false;
        QTest::addRow("bare fraction") << ".5"_ba << false;
        QTest::addRow("dot without digits") << "1."_ba << false;
        QTest::addRow("exponent without digits") << "1e"_ba << false;
        QTest::addRow("NaN") << "NaN"_ba << false;
        QTest::addRow("truncated literal") << "tru"_ba << false;
        QTest::addRow("single quotes") << "{'a':1}"_ba << false;
        QTest::addRow("unquoted key") << "{a:1}"_ba << false;
        QTest::addRow("missing colon") << "{\"a\" 1}"_ba << false;
        // The input must be one value with nothing but whitespace after it, so a valid first
        // object does not excuse the second.
        QTest::addRow("two values") << "{} {}"_ba << false;
        QTest::addRow("byte-order mark") << "\xef\xbb\xbf{}"_ba << false;
        QTest::addRow("unclosed object") << "{\"a\":1"_ba << false;
        // The explicit length 3 keeps the NUL in the data. Without it the array would stop at the
        // NUL and hold a plain {}, which parses.
        QTest::addRow("NUL after the value") << QByteArray("{}\0", 3) << false;
    }
    void syntax() {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        const auto parsed = dz::json::parse(json);
        QCOMPARE(parsed.has_value(), ok);
        if (!ok) {
            QCOMPARE(parsed.error().kind, DecodeError::Kind::syntax);
        }
    }

    // The 64th level is accepted and the 65th refused, for arrays and objects alike. The unclosed
    // input at the end reports tooDeep and not syntax, because the limit is met long before the
    // missing brackets are.
    void nestingStopsAt64Levels() {
        // nest(2) gives [[]]. The stated return type makes the lambda hand back a finished
        // QByteArray even if operator+ yields a string-builder expression.
        const auto nest = [](int depth) -> QByteArray { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
        QVERIFY(dz::json::parse(nest(64)));
        QCOMPARE(dz::json::parse(nest(65)).error().kind, DecodeError::Kind::tooDeep);
        QByteArray objects;
        for (int i = 0; i < 65; ++i) {
            objects += "{\"a\":";
        }
        objects += "1";
        objects += QByteArray(65, '}');
        QCOMPARE(dz::json::parse(objects).error().kind, DecodeError::Kind::tooDeep);
        // Far deeper input fails the same way instead of exhausting the stack.
        QCOMPARE(dz::json::parse(QByteArray(1'000'000, '[')).error().kind, DecodeError::Kind::tooDeep);
    }

    void writingIsCompactAndEscapes() {
        dz::JsonObject object;
        object.push_back({u"path"_s, JsonValue(u"a/b \"q\" \\ \n\t\x01\x7f é 😀"_s)});
        // The smallest qint64 is spelled as a subtraction because 9223372036854775808 does not fit
        // a long long before the minus sign is applied.
        object.push_back({u"numbers"_s, JsonValue(dz::JsonArray{JsonValue(qint64(-9223372036854775807LL - 1)),
                                                                JsonValue(0.5), JsonValue(1e21), JsonValue(-0.0),
                                                                JsonValue(1.0)})});
        object.push_back({u"flags"_s, JsonValue(dz::JsonArray{JsonValue(true), JsonValue(false), JsonValue()})});
        const auto bytes = dz::json::write(JsonValue(object));
        QVERIFY(bytes);
        QCOMPARE(*bytes, QByteArray(R"({"path":"a\/b \"q\" \\ \n\t\u0001)"
                                    "\x7f \xc3\xa9 \xf0\x9f\x98\x80\","
                                    R"("numbers":[-9223372036854775808,0.5,1e+21,-0,1],"flags":[true,false,null]})"));
        // What was written reads back to the same values (1.0 comes back as the integer 1).
        const auto reread = dz::json::parse(*bytes);
        QVERIFY(reread);
        QCOMPARE(reread->find("path"_L1)->toString(), object[0].value.toString());
        QCOMPARE(reread->find("numbers"_L1)->toArray().at(2).toReal(), 1e21);
    }

    void writingForLogsSortsKeysEverywhereAndLeavesSlashes() {
        dz::JsonObject inner;
        inner.push_back({u"z"_s, JsonValue(u"a/b"_s)});
        inner.push_back({u"a"_s, JsonValue(qint64(1))});
        dz::JsonObject object;
        object.push_back({u"b"_s, JsonValue(dz::JsonArray{JsonValue(inner)})});
        // "B" sorts before "a", so the sorted form compares character codes and does not fold
        // case. The object inside the array shows that sorting reaches nested levels.
        object.push_back({u"B"_s, JsonValue(true)});
        // The value is a backslash and a slash. The log form escapes just the backslash, giving
        // \\/ in the output, while the wire form escapes both and gives \\\/.
        object.push_back({u"a"_s, JsonValue(u"\\/"_s)});
        const auto sorted = dz::json::write(JsonValue(object), {.sortedKeys = true, .escapeSlashes = false});
        QVERIFY(sorted);
        QCOMPARE(*sorted, QByteArray(R"({"B":true,"a":"\\/","b":[{"a":1,"z":"a/b"}]})"));
        // The defaults are the wire form: members in order, "/" escaped.
        QCOMPARE(*dz::json::write(JsonValue(object), {}), *dz::json::write(JsonValue(object)));
        QCOMPARE(*dz::json::write(JsonValue(object)), QByteArray(R"({"b":[{"z":"a\/b","a":1}],"B":true,"a":"\\\/"})"));
    }

    void writingReplacesALoneSurrogateAndRefusesNonFiniteReals() {
        // Reading refuses a lone surrogate, but writing replaces it with U+FFFD, the bytes EF BF
        // BD, and goes on with the text after it.
        const QString lone = QString(QChar(0xD800)) + u"x"_s;
        QCOMPARE(dz::json::write(JsonValue(lone)).value(), "\"\xef\xbf\xbdx\""_ba);

        dz::JsonObject inner;
        inner.push_back({u"weight"_s, JsonValue(std::nan(""))});
        dz::JsonObject outer;
        outer.push_back({u"items"_s, JsonValue(dz::JsonArray{JsonValue(qint64(1)), JsonValue(inner)})});
        const auto bytes = dz::json::write(JsonValue(outer));
        QVERIFY(!bytes);
        // The path is put together from the keys and indexes above the bad value: the key items,
        // then index 1 since counting starts at 0, then the key weight.
        QCOMPARE(bytes.error().path, u"items[1].weight"_s);
        QVERIFY(!dz::json::write(JsonValue(std::numeric_limits<double>::infinity())));
    }

    void recordErrorsNameTheKeyPath_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        // A valid id shared by the rows that test other fields, so that the id cannot be the
        // reason they fail.
        const QByteArray id = R"("id":"0f8fad5b-d9cb-469f-a165-70867728950e")";
        QTest::addRow("missing key") << "{\"items\":[]}"_ba << u"id: missing"_s;
        QTest::addRow("null required key") << "{\"id\":null,\"items\":[]}"_ba << u"id: missing"_s;
        QTest::addRow("not an object") << "[]"_ba << u"expected object, found array"_s;
        QTest::addRow("key in a list element")
            << "{" + id + R"(,"items":[{"name":"a","count":1},{"count":2}]})" << u"items[1].name: missing"_s;
        QTest::addRow("wrong type in a list element")
            << "{" + id + R"(,"items":[{"name":"a","count":"1"}]})"
            << u"items[0].count: expected integer, found string"_s;
        QTest::addRow("fraction in a list element")
            << "{" + id + R"(,"items":[{"name":"a","count":1.5}]})" << u"items[0].count: not an integer"_s;
        QTest::addRow("list element of another type") << "{" + id + R"(,"items":[3]})"
                                                       << u"items[0]: expected object, found integer"_s;
        QTest::addRow("unknown strict enumeration value")
            << "{" + id + R"(,"items":[],"shade":"Dark"})" << u"shade: unknown value"_s;
        QTest::addRow("enumeration as a number") << "{" + id + R"(,"items":[],"shade":1})"
                                                  << u"shade: expected string, found integer"_s;
        // The codec takes just the dashed form with 8-4-4-4-12 hex digits, in either letter case.
        // Braces and undashed text are refused even though they carry the same digits.
        QTest::addRow("UUID with braces") << R"({"id":"{0f8fad5b-d9cb-469f-a165-70867728950e}","items":[]})"_ba
                                          << u"id: invalid UUID"_s;
        QTest::addRow("UUID without dashes") << R"({"id":"0f8fad5bd9cb469fa16570867728950e","items":[]})"_ba
                                             << u"id: invalid UUID"_s;
        QTest::addRow("UUID with a non-hex digit")
            << R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950g","items":[]})"_ba << u"id: invalid UUID"_s;
    }
    void recordErrorsNameTheKeyPath() {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        const auto box = Box::decode(json);
        QVERIFY(!box);
        QCOMPARE(box.error().message(), message);
    }

    void recordsIgnoreUnknownKeysAndReadNullOptionalsAsAbsent() {
        const auto plain = Box::decode(R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","items":[]})"_ba);
        // The key items appears twice, first with one element and then empty. Equality with the
        // plain record shows that the last duplicate wins. The id in upper case equals the one in
        // lower case.
        const auto extra = Box::decode(
            R"({"extra":{"deep":[1,{"x":null}]},"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","shade":null,)"
            R"("items":[{"name":"n","count":0,"more":true}],"weight":null,"items":[]})"_ba);
        QVERIFY(plain);
        QVERIFY(extra);
        QCOMPARE(*extra, *plain);
        QVERIFY(!extra->shade.has_value());
        QVERIFY(!extra->weight.has_value());
    }

    void recordsRoundTripWithUpperCaseUUIDsAndNoAbsentKeys() {
        // Keys arrive in reverse order and the id in lower case. The output has the order of
        // jsonFields and an upper-case id, leaves out the absent shade, and writes the weight 1.0
        // as 1.
        const auto box = Box::decode(
            R"({"weight":1,"items":[{"count":2,"name":"a/b"}],"id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"_ba);
        QVERIFY(box);
        QCOMPARE(box->weight, 1.0);
        QCOMPARE(box->encode().value(),
                 R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","items":[{"name":"a\/b","count":2}],"weight":1})"_ba);
    }

    void textEqualityIsCanonicalEquivalence() {
        const QString composed = u"caf\u00e9"_s;
        const QString decomposed = u"cafe\u0301"_s;
        QVERIFY(dz::textEquals(composed, decomposed));
        // Strings that compare equal must hash equal under the same seed, or a hash container
        // would miss the entry when looked up by its other spelling.
        QCOMPARE(dz::textHash(composed, 7), dz::textHash(decomposed, 7));
        QVERIFY(!dz::textEquals(u"cafe"_s, u"caf\u00e9"_s));
        QVERIFY(!dz::textEquals(u"Cafe"_s, u"cafe"_s));
        // A compatibility variant is not canonically equivalent.
        QVERIFY(!dz::textEquals(u"\ufb01"_s, u"fi"_s));

        const Item a{composed, 1};
        const Item b{decomposed, 1};
        // Record equality and both hash functions have to use the same canonical comparison for
        // text members, not a comparison of code units.
        QCOMPARE(a, b);
        QCOMPARE(qHash(a, 3), qHash(b, 3));
        QCOMPARE(std::hash<Item>{}(a), std::hash<Item>{}(b));
        // The parentheses keep the comma inside the braces from being taken as a separator of
        // macro arguments.
        QVERIFY(a != (Item{composed, 2}));
    }

    void realsCompareNumerically() {
        Box a;
        a.weight = 0.0;
        Box b = a;
        b.weight = -0.0;
        QCOMPARE(a, b);
        // 0.0 and -0.0 have different bits but compare equal, so hashing the raw bits would break
        // the rule that equal records share a hash.
        QCOMPARE(qHash(a), qHash(b));
        a.weight = std::nan("");
        // Even a copy of the same NaN is unequal, as in ordinary floating-point comparison, so a
        // record holding one does not equal its own copy.
        b.weight = a.weight;
        QVERIFY(a != b);
        a.weight = 0.9;
        b.weight = 0.90000001;
        // Equality has no tolerance: a difference of 0.00000001 is enough to make two records
        // unequal.
        QVERIFY(a != b);
    }
};

// The class with Q_OBJECT is defined in this .cpp, so the moc output is included below it, where
// the class is already complete.
DZ_TEST_MAIN(JsonCodecTest)
#include "tst_json_codec.moc"
