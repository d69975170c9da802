/*
 * Checks which language tag a recognizer gives for a text, and that one recognizer shared by
 * several threads keeps giving the same answers. The first part is table-driven: the `_data` slot
 * fills the rows and the test runs once for each of them with a fresh recognizer. The second part
 * takes its reference answers on the test's own thread before any worker starts.
 */
#include "support/contracts/LanguageRecognizerContract.h"

#include <QTest>
#include <QThread>

#include <vector>

// Lets QTest carry the optional as a column type. It has to stand outside any namespace and ahead
// of the first use of the type as a column.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace dz::test {

LanguageRecognizerContract::LanguageRecognizerContract(Factory factory) : m_factory(std::move(factory)) {}

void LanguageRecognizerContract::dominantLanguage_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("tag");
    // Wraps the tag in the exact type of the column, because QTest refuses a value whose type
    // differs from the one declared.
    auto tag = [](const char *s) { return std::optional<QString>(QString::fromLatin1(s)); };
    QTest::addRow("English") << QStringLiteral("The quick brown fox jumps over the lazy dog while the children watch from the garden.")
                             << tag("en");
    QTest::addRow("French") << QStringLiteral("Je voudrais réserver une table pour deux personnes ce soir, s'il vous plaît.")
                            << tag("fr");
    QTest::addRow("Hebrew is he, not iw") << QStringLiteral("שלום לכולם, אני כותב מכתב ארוך כדי לבדוק את זיהוי השפה העברית בטקסט הזה.")
                                          << tag("he");
    QTest::addRow("control characters do not hide the language")
        << QStringLiteral("Guten Morgen,\u0001 wie geht es dir heute? Das Wetter ist schön.") << tag("de");
    QTest::addRow("short text still gets an answer") << QStringLiteral("Hallo wie geht es") << tag("de");
    // From here on no language can be told, and the answer has to be nullopt and not an empty tag.
    QTest::addRow("empty text") << QString() << std::optional<QString>();
    QTest::addRow("emoji only") << QStringLiteral("\U0001F600\U0001F600") << std::optional<QString>();
    QTest::addRow("digits only") << QStringLiteral("12345 678 90") << std::optional<QString>();
    // The first half of a surrogate pair without its second is not valid UTF-16, yet must give a
    // plain "no answer".
    QTest::addRow("lone surrogate does not break it") << QString(QChar(0xD800)) << std::optional<QString>();
}

void LanguageRecognizerContract::dominantLanguage() {
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, tag);
    QCOMPARE(m_factory()->dominantLanguage(text), tag);
}

void LanguageRecognizerContract::sameAnswersFromManyThreads() {
    const auto recognizer = m_factory();
    const QList<QString> texts{
        QStringLiteral("The quick brown fox jumps over the lazy dog while the children watch from the garden."),
        QStringLiteral("Je voudrais réserver une table pour deux personnes ce soir, s'il vous plaît."),
        QStringLiteral("Guten Morgen, wie geht es dir heute? Das Wetter ist schön."),
    };
    // Only agreement is tested below: whatever the recognizer says here is what the threads must
    // hear.
    QList<std::optional<QString>> expected;
    for (const auto &text : texts) {
        expected.append(recognizer->dominantLanguage(text));
    }
    constexpr int threadCount = 4;
    constexpr int rounds = 50;
    // One slot for each thread, sized before they start, so the workers count without a lock and
    // never write to the same element.
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back(QThread::create([&, t] {
            for (int round = 0; round < rounds; ++round) {
                // Shifts the starting text by thread: in round 0 threads 0 to 3 take texts 0, 1, 2
                // and 0, so different texts are asked about side by side.
                const auto index = static_cast<qsizetype>((round + t) % texts.size());
                if (recognizer->dominantLanguage(texts[index]) != expected[index]) {
                    ++mismatches[static_cast<std::size_t>(t)];
                }
            }
        }));
        threads.back()->start();
    }
    for (auto &thread : threads) {
        QVERIFY(thread->wait(60000));
    }
    // Compared here and not in the workers, because a failing QCOMPARE only leaves the function it
    // stands in.
    for (int count : mismatches) {
        QCOMPARE(count, 0);
    }
}

} // namespace dz::test
