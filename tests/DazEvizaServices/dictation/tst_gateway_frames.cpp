// The gateway's server frames as events: every type, the payloads that do not fit, and frames
// that are no JSON object at all; the client's own two messages byte for byte.
#include "DazEvizaServices/Transcription/GatewayTranscriptionFrame.h"
#include "support/TestMain.h"

using namespace Qt::Literals::StringLiterals;
using dz::GatewayTranscriptionEvent;
namespace Frame = dz::GatewayTranscriptionFrame;

// Runs raw gateway frames through Frame::parse and compares each result with the event expected
// for it, then pins the client's two outgoing messages as exact strings. parse_data fills the
// table, and Qt Test calls parse once per row, which fetches both columns by name. The declaration
// here lets the event type travel in a QVariant, which a table column needs.
Q_DECLARE_METATYPE(GatewayTranscriptionEvent)

class GatewayFramesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<GatewayTranscriptionEvent>("event");
        // Unrecognized events carry the whole frame as text. Decoding the expected side with
        // fromUtf8 also covers the row whose bytes are not valid UTF-8, where both sides must hold
        // the same replacement characters.
        const auto raw = [](const QByteArray &bytes) { return QString::fromUtf8(bytes); };
        QTest::addRow("start") << QByteArray(R"({"type":"transcription-stream.start"})")
                               << GatewayTranscriptionEvent::started();
        // A second spelling of the type gives the same started event, and the extra member x is
        // ignored.
        QTest::addRow("stream-start") << QByteArray(R"({"type":"stream-start","x":1})")
                                      << GatewayTranscriptionEvent::started();
        QTest::addRow("delta") << QByteArray(R"({"type":"transcript-delta","delta":"Hel"})")
                               << GatewayTranscriptionEvent::delta(u"Hel"_s);
        // An empty string is still a valid delta; only a missing or non-string value counts as an
        // invalid payload.
        QTest::addRow("empty delta") << QByteArray(R"({"type":"transcript-delta","delta":""})")
                                     << GatewayTranscriptionEvent::delta(u""_s);
        // The frame gets a name because it is needed twice, as input and as the raw text of the
        // expected event. The number 5 is not converted to "5".
        const QByteArray numberDelta = R"({"type":"transcript-delta","delta":5})";
        QTest::addRow("delta as a number") << numberDelta
                                           << GatewayTranscriptionEvent::unrecognized(
                                                  u"transcript-delta.invalid_payload"_s, raw(numberDelta));
        QTest::addRow("partial") << QByteArray(R"({"type":"transcript-partial","text":"hello wor"})")
                                 << GatewayTranscriptionEvent::partial(u"hello wor"_s);
        const QByteArray partialWithout = R"({"type":"transcript-partial"})";
        QTest::addRow("partial without text") << partialWithout
                                              << GatewayTranscriptionEvent::unrecognized(
                                                     u"transcript-partial.invalid_payload"_s, raw(partialWithout));
        QTest::addRow("final") << QByteArray(R"({"type":"transcript-final","text":"Hello world."})")
                               << GatewayTranscriptionEvent::finalText(u"Hello world."_s);
        // A null is present but is no string, so it ends like the missing text above: the frame's
        // type plus ".invalid_payload".
        const QByteArray finalNull = R"({"type":"transcript-final","text":null})";
        QTest::addRow("final null") << finalNull
                                    << GatewayTranscriptionEvent::unrecognized(u"transcript-final.invalid_payload"_s,
                                                                               raw(finalNull));
        QTest::addRow("finish with text") << QByteArray(R"({"type":"finish","text":"Done."})")
                                          << GatewayTranscriptionEvent::finished(u"Done."_s);
        QTest::addRow("finish without text") << QByteArray(R"({"type":"finish"})")
                                             << GatewayTranscriptionEvent::finished(std::nullopt);
        // finish is more lenient than the transcript frames: a text of the wrong type is treated
        // as absent, and the frame still counts as finished.
        QTest::addRow("finish with a number") << QByteArray(R"({"type":"finish","text":1})")
                                              << GatewayTranscriptionEvent::finished(std::nullopt);
        QTest::addRow("error with message") << QByteArray(R"({"type":"error","error":{"message":"Quota"}})")
                                            << GatewayTranscriptionEvent::error(u"Quota"_s);
        // The fixed fallback text is used when there is no string at error.message, whether error
        // is itself a string or an empty object.
        QTest::addRow("error as text") << QByteArray(R"({"type":"error","error":"Quota"})")
                                       << GatewayTranscriptionEvent::error(u"Transcription failed."_s);
        QTest::addRow("error without message") << QByteArray(R"({"type":"error","error":{}})")
                                               << GatewayTranscriptionEvent::error(u"Transcription failed."_s);
        // Types are matched case-sensitively, and the label keeps the spelling that was received.
        const QByteArray otherCase = R"({"type":"Transcript-Final","text":"x"})";
        QTest::addRow("type in other case") << otherCase
                                            << GatewayTranscriptionEvent::unrecognized(u"Transcript-Final"_s,
                                                                                       raw(otherCase));
        // An empty type is still "any other text": the label is empty, nothing else happens.
        const QByteArray emptyType = R"({"type":""})";
        QTest::addRow("empty type") << emptyType << GatewayTranscriptionEvent::unrecognized(QString(), raw(emptyType));
        const QByteArray noType = R"({"text":"x"})";
        QTest::addRow("no type") << noType << GatewayTranscriptionEvent::unrecognized(u"missing_type"_s, raw(noType));
        // A type that is no string is labelled like an absent one, unlike the empty string above,
        // which stays its own label.
        const QByteArray numberType = R"({"type":7})";
        QTest::addRow("number type") << numberType
                                     << GatewayTranscriptionEvent::unrecognized(u"missing_type"_s, raw(numberType));
        // The array and 42 are valid JSON but no objects, so they share the label of the truncated
        // frames. Row names use hex because some of the bytes cannot be printed: "42" becomes
        // "malformed 3432".
        for (const QByteArray &malformed : {QByteArray(), QByteArray("[1,2]"), QByteArray("42"),
                                            QByteArray("{\"type\":"), QByteArray("\xff\xfe{")}) {
            QTest::addRow("malformed %s", malformed.toHex().constData())
                << malformed << GatewayTranscriptionEvent::unrecognized(u"malformed_json"_s, raw(malformed));
        }
    }
    void parse() {
        QFETCH(QByteArray, frame);
        QFETCH(GatewayTranscriptionEvent, event);
        QCOMPARE(Frame::parse(frame), event);
    }

    // The comparison is on text, so member order and spacing count. QJsonObject keeps its keys
    // sorted and would write inputAudioFormat before type, which would fail here although the JSON
    // means the same.
    void clientMessagesAreExact() {
        QCOMPARE(Frame::startMessage(),
                 uR"({"type":"transcription-stream.start","inputAudioFormat":{"type":"audio/pcm","rate":16000}})"_s);
        QCOMPARE(Frame::audioDoneMessage(), uR"({"type":"transcription-stream.audio-done"})"_s);
    }
};

DZ_TEST_MAIN(GatewayFramesTest)
#include "tst_gateway_frames.moc"
