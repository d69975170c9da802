// Language recognition over CLD2: the recognizer contract, and CLD2's legacy codes mapped to
// the tags the rest of the system expects.
#include "Platform/LanguageRecognizer.h"
#include "support/TestMain.h"
#include "support/contracts/LanguageRecognizerContract.h"

using dz::Cld2LanguageRecognizer;

// Runs the recognizer contract on the CLD2 recognizer and checks, row by row, how a single
// language code becomes a tag. The code mapping is a static function, so those rows need no
// recognizer and no text. Registering the optional string as a metatype lets it serve as a test
// data column.
Q_DECLARE_METATYPE(std::optional<QString>)

class Cld2LanguageRecognizerTest : public dz::test::LanguageRecognizerContract {
    Q_OBJECT
public:
    Cld2LanguageRecognizerTest()
        : LanguageRecognizerContract([] { return std::make_shared<Cld2LanguageRecognizer>(); }) {}

private Q_SLOTS:
    void legacyCodes_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<std::optional<QString>>("tag");
        auto tag = [](const char *s) { return std::optional<QString>(QString::fromLatin1(s)); };
        // Three codes change: "iw" to "he", "no" to "nb" and bare "zh" to "zh-Hans".
        QTest::addRow("iw") << QStringLiteral("iw") << tag("he");
        QTest::addRow("no") << QStringLiteral("no") << tag("nb");
        QTest::addRow("zh") << QStringLiteral("zh") << tag("zh-Hans");
        QTest::addRow("zh-Hant kept") << QStringLiteral("zh-Hant") << tag("zh-Hant");
        QTest::addRow("de kept") << QStringLiteral("de") << tag("de");
        // The code "un" gives an empty optional, not a tag.
        QTest::addRow("unknown") << QStringLiteral("un") << std::optional<QString>();
    }
    void legacyCodes() {
        QFETCH(QString, code);
        QFETCH(std::optional<QString>, tag);
        QCOMPARE(Cld2LanguageRecognizer::tagForCode(code), tag);
    }
};

DZ_TEST_MAIN(Cld2LanguageRecognizerTest)
#include "tst_language_recognizer.moc"
