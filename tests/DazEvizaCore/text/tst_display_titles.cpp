// Titles of the contract's enumerations: exact English texts, looked up through the
// translation mechanism with their translator notes, and language names in the interface
// language.
#include "DazEvizaCore/Models/DisplayTitles.h"
#include "DazEvizaCore/Models/WritingTonePad.h"

#include "support/TestMain.h"

#include <QLocale>
#include <QTest>
#include <QTranslator>

#include <functional>

using namespace dz;

namespace {

// Answers every lookup of the core module with the note it came with, so a test can see
// which note a title carries.
class NoteTranslator : public QTranslator {
public:
    // The '|' splits what was looked up from its note: "Rephrase" with the note "Rewrite action
    // button" comes back as "Rephrase|Rewrite action button". A lookup without a note passes a
    // null or empty disambiguation, which fromUtf8() turns into an empty string, so that the
    // result ends in a bare bar, as in "Male|".
    QString translate(const char *context, const char *sourceText, const char *disambiguation,
                      int /*n*/) const override {
        // A null string tells Qt that this translator has no answer, and the lookup falls through
        // to the plain source text. A title looked up under another context would therefore come
        // back without a bar and fail its comparison.
        if (qstrcmp(context, "DazEvizaCore") != 0) {
            return {};
        }
        return QString::fromUtf8(sourceText) + QLatin1Char('|') + QString::fromUtf8(disambiguation);
    }
    // No translation file is ever loaded here, and the base class calls such a translator empty.
    // The answers are made in translate(), so the object has to report that it has some.
    bool isEmpty() const override { return false; }
};

using TitleOf = std::function<QString()>;

// Sets the default locale for one scope. The destructor puts the old one back even when a failing
// QCOMPARE returns early from the test, so one row's locale does not leak into the next.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale &locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_previous); }

private:
    // A default-constructed QLocale is a copy of the current default. Members are initialised
    // before the constructor body runs, so this captures the old locale before setDefault()
    // replaces it.
    QLocale m_previous;
};

} // namespace

// Lets a std::function travel through a test data column. The macro specialises a Qt template, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(TitleOf)

class TestDisplayTitles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void categoryTitles() {
        // Listed in the order of allCases<CorrectionCategory>(). The whole lists are compared, so
        // adding, removing or reordering a category means changing this one too.
        const QStringList expected{QStringLiteral("Spelling"),    QStringLiteral("Grammar"),
                                   QStringLiteral("Punctuation"), QStringLiteral("Clarity"),
                                   QStringLiteral("Conciseness"), QStringLiteral("Word choice")};
        QStringList titles;
        for (CorrectionCategory category : allCases<CorrectionCategory>()) {
            titles.append(title(category));
        }
        QCOMPARE(titles, expected);
    }

    void actionTitlesAndSymbols() {
        const QStringList expectedTitles{
            QStringLiteral("Improve"),  QStringLiteral("Rephrase"),      QStringLiteral("Translate"),
            QStringLiteral("Shorten"),  QStringLiteral("Friendly"),      QStringLiteral("Formal"),
            QStringLiteral("Compassionate"), QStringLiteral("Confident"), QStringLiteral("Engaging"),
            QStringLiteral("Fluent"),   QStringLiteral("Adjust")};
        // Paired by position with the titles above: the fourth action has the title "Shorten" and
        // the symbol "scissors", the last one "Adjust" and "dial.medium". A new action needs an
        // entry at the same place in both lists.
        const QStringList expectedSymbols{
            QStringLiteral("wand.and.stars"), QStringLiteral("arrow.triangle.2.circlepath"),
            QStringLiteral("character.bubble"), QStringLiteral("scissors"), QStringLiteral("face.smiling"),
            QStringLiteral("briefcase"), QStringLiteral("heart"), QStringLiteral("hand.thumbsup"),
            QStringLiteral("target"), QStringLiteral("textformat.abc"), QStringLiteral("dial.medium")};
        QStringList titles;
        QStringList symbols;
        for (WritingAction action : allCases<WritingAction>()) {
            titles.append(title(action));
            symbols.append(symbol(action));
        }
        QCOMPARE(titles, expectedTitles);
        QCOMPARE(symbols, expectedSymbols);
    }

    void genderTexts() {
        // No translator is installed in this test, so each lookup yields its English source text.
        QCOMPARE(title(WriterGender::female), QStringLiteral("Female"));
        QCOMPARE(title(WriterGender::male), QStringLiteral("Male"));
        QCOMPARE(writerGenderSettingTitle(), QStringLiteral("Gender"));
        QCOMPARE(writerGenderNotSetTitle(), QStringLiteral("Not set"));
        QCOMPARE(writerGenderSettingHelp(),
                 QStringLiteral("For words about you in languages that mark gender, like \u201Ccontenta\u201D or "
                                "\u201Ccontento\u201D in Spanish."));
    }

    // Each title is looked up with the English text as its key and its own translator note.
    void lookupsCarryTheirNotes_data() {
        // The column holds a function, not a finished title. The data rows are built before
        // lookupsCarryTheirNotes() installs its translator, so a title computed here would be
        // plain English without its note.
        QTest::addColumn<TitleOf>("shown");
        QTest::addColumn<QString>("expected");
        QTest::addRow("adjust has its own note") << TitleOf([] { return title(WritingAction::adjust); })
                                                 << QStringLiteral("Adjust|Rewrite action button: open the tone pad");
        QTest::addRow("action button") << TitleOf([] { return title(WritingAction::rephrase); })
                                       << QStringLiteral("Rephrase|Rewrite action button");
        QTest::addRow("tone button") << TitleOf([] { return title(WritingAction::fluent); })
                                     << QStringLiteral("Fluent|Rewrite tone button");
        QTest::addRow("category") << TitleOf([] { return title(CorrectionCategory::wordChoice); })
                                  << QStringLiteral("Word choice|Correction category");
        // An empty part after the bar shows that this title is looked up with no note at all.
        QTest::addRow("gender without a note") << TitleOf([] { return title(WriterGender::male); })
                                               << QStringLiteral("Male|");
        // The title of an adjustment is put together from two lookups, one for each value: -1.0
        // gives "Much more casual" and 0.5 gives "Longer". Each carries its own note, and the
        // middle dot between them stands outside both translated texts.
        QTest::addRow("tone pad labels")
            << TitleOf([] { return title(WritingAdjustment{-1.0, 0.5}); })
            << QStringLiteral("Much more casual|Tone pad: the rewrite gets a lot more casual \u00B7 "
                              "Longer|Tone pad: the rewrite gets longer");
    }
    void lookupsCarryTheirNotes() {
        QFETCH(TitleOf, shown);
        QFETCH(QString, expected);
        NoteTranslator translator;
        QCoreApplication::installTranslator(&translator);
        // The title has to be computed while the translator is installed. The result is kept and
        // compared only after the removal, because a failing QCOMPARE leaves the function at once.
        const QString translated = shown();
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(translated, expected);
    }

    void languageNames_data() {
        QTest::addColumn<QLocale>("interface");
        QTest::addColumn<WritingLanguage>("language");
        QTest::addColumn<QString>("expected");
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        const QLocale french(QLocale::French, QLocale::France);
        QTest::addRow("English interface") << english << WritingLanguage::german << QStringLiteral("German");
        // French and Spanish write language names in lower case within a sentence ("allemand",
        // "inglés"). The expected texts show that title() raises the first letter for use on its
        // own.
        QTest::addRow("French interface, capitalised") << french << WritingLanguage::german
                                                       << QStringLiteral("Allemand");
        QTest::addRow("Spanish interface, capitalised")
            << QLocale(QLocale::Spanish, QLocale::Spain) << WritingLanguage::english << QStringLiteral("Inglés");
        QTest::addRow("German interface") << QLocale(QLocale::German, QLocale::Germany) << WritingLanguage::chinese
                                          << QStringLiteral("Chinesisch");
        QTest::addRow("Japanese interface") << QLocale(QLocale::Japanese, QLocale::Japan)
                                            << WritingLanguage::korean << QStringLiteral("\u97D3\u56FD\u8A9E");
        // The C locale stands for no particular human language, but a readable name is still
        // expected.
        QTest::addRow("C locale reads as English") << QLocale::c() << WritingLanguage::arabic
                                                   << QStringLiteral("Arabic");
    }
    void languageNames() {
        QFETCH(QLocale, interface);
        QFETCH(WritingLanguage, language);
        QFETCH(QString, expected);
        // Has to exist before title() is called, since the language name follows the default
        // locale and is not given one as an argument.
        const DefaultLocale scoped(interface);
        QCOMPARE(title(language), expected);
    }

    void everyLanguageHasAName() {
        const DefaultLocale scoped(QLocale(QLocale::English, QLocale::UnitedKingdom));
        QStringList names;
        for (WritingLanguage language : allCases<WritingLanguage>()) {
            names.append(title(language));
        }
        // The extra parentheses keep the commas of the braced list from being read as separate
        // macro arguments.
        QCOMPARE(names, (QStringList{QStringLiteral("English"), QStringLiteral("French"), QStringLiteral("Spanish"),
                                     QStringLiteral("Portuguese"), QStringLiteral("German"), QStringLiteral("Italian"),
                                     QStringLiteral("Arabic"), QStringLiteral("Japanese"), QStringLiteral("Korean"),
                                     QStringLiteral("Chinese")}));
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated moc code is included
// below, after the full class definition.
DZ_TEST_MAIN(TestDisplayTitles)
#include "tst_display_titles.moc"
