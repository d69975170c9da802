// Every UTF-8 encoder behind dz::sha256 gives the bytes Qt's stateless UTF-8 encoder gives: each
// kind of character at each place of a vector block, across the edge of the staging buffer, at
// the end of the text, and in random texts. The digest of Qt's bytes is the reference.
#include "DazEvizaCore/Text/StringHelpers.h"
#include "support/TestMain.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringEncoder>

#include <array>
#include <initializer_list>
#include <utility>

namespace {

using dz::UTF8Encoder;

QString referenceDigest(QStringView text) {
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(text);
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

constexpr std::array<std::pair<UTF8Encoder, const char *>, 4> encoders{{
    {UTF8Encoder::fastest, "fastest"},
    {UTF8Encoder::avx512, "avx512"},
    {UTF8Encoder::avx2, "avx2"},
    {UTF8Encoder::qt, "qt"},
}};

// The first encoder whose digest differs from the reference, or an empty string.
QString firstMismatch(QStringView text) {
    const QString expected = referenceDigest(text);
    for (const auto &[encoder, name] : encoders) {
        if (dz::sha256(text, encoder) != expected)
            return QString::fromLatin1(name);
    }
    if (dz::sha256(text) != expected)
        return QStringLiteral("default");
    return {};
}

QString units(std::initializer_list<char16_t> list) {
    return QString(reinterpret_cast<const QChar *>(std::data(list)), static_cast<qsizetype>(list.size()));
}

// The kinds of character whose UTF-8 form differs: lengths one to four, the edges of each length,
// surrogates without their other half.
struct Kind {
    const char *name;
    QString units;
};

QList<Kind> kinds() {
    return {
        {"ascii", QStringLiteral("a")},
        {"U+0000", QString(QChar(u'\0'))},
        {"U+007F", QString(QChar(0x7F))},
        {"U+0080", QString(QChar(0x80))},
        {"U+07FF", QString(QChar(0x7FF))},
        {"U+0800", QString(QChar(0x800))},
        {"U+FFFF", QString(QChar(0xFFFF))},
        {"U+D7FF", QString(QChar(0xD7FF))},
        {"U+E000", QString(QChar(0xE000))},
        {"U+FFFD", QString(QChar(0xFFFD))},
        {"pair U+10000", QString::fromUcs4(U"\U00010000")},
        {"pair U+1F600", QString::fromUcs4(U"\U0001F600")},
        {"pair U+10FFFF", QString::fromUcs4(U"\U0010FFFF")},
        {"lone high", QString(QChar(0xD83D))},
        {"lone low", QString(QChar(0xDE00))},
        {"low then high", units({0xDC00, 0xDBFF})},
        {"two highs then low", units({0xD800, 0xDBFF, 0xDFFF})},
    };
}

// Fillers around the character: each steers the vector encoders onto another path.
QList<Kind> backgrounds() {
    return {
        {"ascii", QStringLiteral("x")},
        {"two-byte", QString(QChar(0xE9))},
        {"three-byte", QString(QChar(0x4E2D))},
        {"pairs", QString::fromUcs4(U"\U0001F642")},
        {"ascii and two-byte", QStringLiteral(u"o\u00F6")},
    };
}

QString repeated(const QString &unit, qsizetype length) {
    QString text;
    while (text.size() < length)
        text += unit;
    text.truncate(length); // may cut a pair: that leaves a lone high surrogate, also a case
    return text;
}

QString randomText(QRandomGenerator &random, qsizetype length, const QList<Kind> &alphabet) {
    QString text;
    while (text.size() < length)
        text += alphabet.at(random.bounded(alphabet.size())).units;
    return text;
}

} // namespace

class SHA256EncodersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void knownDigests_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        // "\uFFFD" alone is EF BF BD; an unpaired surrogate must hash the same.
        const QString replacement = QStringLiteral("83d544ccc223c057d2bf80d3f2a32982c32c3c0db8e2674820da5064783fb097");
        QTest::addRow("U+FFFD") << QString(QChar(0xFFFD)) << replacement;
        QTest::addRow("lone high") << QString(QChar(0xD800)) << replacement;
        QTest::addRow("lone low") << QString(QChar(0xDFFF)) << replacement;
        QTest::addRow("32 a") << QString(32, QLatin1Char('a'))
                              << QStringLiteral("3ba3f5f43b92602683c19aee62a20342b084dd5971ddd33808d81a328879a547");
    }
    void knownDigests() {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(referenceDigest(text), digest);
        for (const auto &[encoder, name] : encoders)
            QVERIFY2(dz::sha256(text, encoder) == digest, name);
    }

    void encoderAvailability() {
        QVERIFY(dz::isUTF8EncoderAvailable(UTF8Encoder::qt));
        QVERIFY(dz::isUTF8EncoderAvailable(UTF8Encoder::fastest));
        if (!dz::isUTF8EncoderAvailable(UTF8Encoder::avx512))
            qWarning("this processor lacks AVX-512 VBMI2: that encoder falls back to Qt's here");
    }

    // Each kind at each offset of a 32-unit block (and a little past), in each background, in
    // texts that end at several places relative to the block.
    void everyKindAtEveryOffset() {
        const QList<Kind> characterKinds = kinds();
        for (const Kind &background : backgrounds()) {
            for (const Kind &kind : characterKinds) {
                for (qsizetype length : {33, 64, 65, 96, 97, 130}) {
                    for (qsizetype offset = 0; offset + kind.units.size() <= length; ++offset) {
                        QString text = repeated(background.units, length - kind.units.size());
                        text.insert(offset, kind.units);
                        const QString mismatch = firstMismatch(text);
                        if (!mismatch.isEmpty())
                            QFAIL(qPrintable(QStringLiteral("%1 differs: %2 at %3 in %4 of %5")
                                                 .arg(mismatch, QLatin1String(kind.name))
                                                 .arg(offset)
                                                 .arg(QLatin1String(background.name))
                                                 .arg(length)));
                    }
                }
            }
        }
    }

    // Two characters anywhere in one block and its neighbour: pairs that straddle, a high
    // surrogate just before another character kind.
    void twoKindsInOneBlock() {
        const QList<Kind> characterKinds = kinds();
        const QString background = repeated(QString(QChar(0xE9)), 70);
        for (const Kind &first : characterKinds) {
            for (const Kind &second : characterKinds) {
                for (qsizetype offset = 24; offset <= 40; ++offset) {
                    QString text = background;
                    text.insert(offset, first.units + second.units);
                    QVERIFY2(firstMismatch(text).isEmpty(),
                             qPrintable(QStringLiteral("%1 then %2 at %3")
                                            .arg(QLatin1String(first.name), QLatin1String(second.name))
                                            .arg(offset)));
                }
            }
        }
    }

    // A high surrogate as the very last unit, after every length of text before it.
    void highSurrogateLast() {
        for (const Kind &background : backgrounds()) {
            for (qsizetype length = 0; length <= 200; ++length) {
                const QString text = repeated(background.units, length) + QChar(0xD834);
                QVERIFY2(firstMismatch(text).isEmpty(),
                         qPrintable(QStringLiteral("%1 units of %2").arg(length).arg(QLatin1String(background.name))));
            }
        }
    }

    // Every length 0...200, many random texts each, from every kind.
    void shortRandomTexts() {
        QRandomGenerator random(0x5eed1);
        QList<Kind> alphabet = kinds();
        alphabet += backgrounds();
        for (qsizetype length = 0; length <= 200; ++length) {
            for (int round = 0; round < 40; ++round) {
                const QString text = randomText(random, length, alphabet);
                QVERIFY2(firstMismatch(text).isEmpty(), qPrintable(QStringLiteral("length %1 round %2").arg(length).arg(round)));
            }
        }
    }

    // Output that crosses the edge of the 16 KiB staging buffer, once or several times, with the
    // edge landing at each alignment of a block and a character: a shift of ASCII moves where
    // the buffer fills, and the kind under test sits around that point.
    void acrossTheBufferEdge_data() {
        QTest::addColumn<QString>("unit");
        for (const Kind &background : backgrounds())
            QTest::addRow("background %s", background.name) << background.units;
        for (const Kind &kind : kinds())
            QTest::addRow("kind %s", kind.name) << kind.units;
    }
    void acrossTheBufferEdge() {
        QFETCH(QString, unit);
        // Runs long enough to fill the buffer more than twice whatever the unit's size.
        const QString run = repeated(unit, 12000);
        for (int shift = 0; shift < 72; ++shift) {
            const QString text = QString(shift, QLatin1Char('a')) + run + QString(shift % 7, QChar(0xE9));
            QVERIFY2(firstMismatch(text).isEmpty(), qPrintable(QStringLiteral("shift %1").arg(shift)));
        }
        // Mixed with ASCII so the fast blocks and the slow ones alternate near the edge.
        for (int period = 1; period <= 40; ++period) {
            QString text;
            while (text.size() < 40000) {
                text += QString(period, QLatin1Char('b'));
                text += unit;
            }
            QVERIFY2(firstMismatch(text).isEmpty(), qPrintable(QStringLiteral("period %1").arg(period)));
        }
    }

    void longRandomTexts() {
        QRandomGenerator random(0x5eed2);
        QList<Kind> alphabet = kinds();
        alphabet += backgrounds();
        for (int round = 0; round < 60; ++round) {
            // Each text is drawn from a few kinds, so long stretches stay on one vector path.
            QList<Kind> few;
            for (int k = 0; k < 1 + round % 4; ++k)
                few += alphabet.at(random.bounded(alphabet.size()));
            const qsizetype length = 1000 + random.bounded(70000);
            const QString text = randomText(random, length, few);
            QVERIFY2(firstMismatch(text).isEmpty(), qPrintable(QStringLiteral("round %1").arg(round)));
        }
    }

    // A view into the middle of a larger string: the encoders read only the view's units.
    void viewsIntoLongerText() {
        QRandomGenerator random(0x5eed3);
        QList<Kind> alphabet = kinds();
        alphabet += backgrounds();
        const QString whole = randomText(random, 5000, alphabet);
        for (int round = 0; round < 400; ++round) {
            const qsizetype from = random.bounded(whole.size());
            const qsizetype length = random.bounded(whole.size() - from + 1);
            QVERIFY2(firstMismatch(QStringView(whole).mid(from, length)).isEmpty(),
                     qPrintable(QStringLiteral("%1 + %2").arg(from).arg(length)));
        }
    }
};

DZ_TEST_MAIN(SHA256EncodersTest)
#include "tst_sha256_encoders.moc"
