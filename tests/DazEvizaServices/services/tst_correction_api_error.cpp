// The correction service's error: which failures are transient, which may be retried at once,
// what the transient metadata says, the user-facing texts and the report each gives.
#include "DazEvizaServices/Correction/CorrectionAPIError.h"
#include "support/TestMain.h"

using dz::CorrectionAPIError;

// Qt Test stores table cells by meta-type, so both types have to be declared, at global scope and
// ahead of their first use in addColumn or QFETCH.
Q_DECLARE_METATYPE(CorrectionAPIError)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {
// A fixed moment one minute after the manual clock's default start. The tests depend only on its
// being present and on its coming back unchanged.
const dz::WallTime someDate = dz::ManualClock::defaultStart() + std::chrono::seconds(60);
}

class CorrectionAPIErrorTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row sets out three separate answers for one error: the transient HTTP status, the
    // metadata entry, and whether a retry at once is allowed. Being transient does not imply the
    // last.
    void transience_data() {
        QTest::addColumn<CorrectionAPIError>("error");
        // Filled by the transient HTTP rows only. A transport failure can be transient too, but it
        // shows that through its metadata and has no status.
        QTest::addColumn<std::optional<qint64>>("transientStatus");
        QTest::addColumn<QString>("metadataKey"); // empty: no transient metadata
        QTest::addColumn<QString>("metadataValue");
        QTest::addColumn<bool>("immediateRetry");

        const auto http = [](qint64 status, std::optional<dz::WallTime> retryAfter = std::nullopt) {
            return CorrectionAPIError::http(status, QStringLiteral("m"), retryAfter);
        };
        // The table checks each cell's type against its column, so an empty cell has to be a typed
        // optional; a bare std::nullopt would not match.
        const std::optional<qint64> none;
        QTest::addRow("503 without a date: transient, retried at once") << http(503) << std::optional<qint64>(503) << "statusCode" << "503" << true;
        // Differs from the row above only in the date: once the server names a time, the error
        // stays transient but the immediate retry is withdrawn.
        QTest::addRow("503 with a date: transient, not at once") << http(503, someDate) << std::optional<qint64>(503) << "statusCode" << "503" << false;
        // Here the status alone rules out the immediate retry, even with no date given.
        QTest::addRow("504 transient, never at once") << http(504) << std::optional<qint64>(504) << "statusCode" << "504" << false;
        // This row and the next three fix the range at both ends: 500 and 599 are in, 499 and 600
        // are out.
        QTest::addRow("500 lower bound") << http(500) << std::optional<qint64>(500) << "statusCode" << "500" << true;
        QTest::addRow("599 upper bound") << http(599) << std::optional<qint64>(599) << "statusCode" << "599" << true;
        QTest::addRow("499 not transient") << http(499) << none << "" << "" << false;
        QTest::addRow("600 not transient") << http(600) << none << "" << "" << false;
        // 408, 429 and 425 are transient although they lie outside the 5xx range. The first two
        // are never retried at once, while 425 follows the same date rule as 503.
        QTest::addRow("408 transient, never at once") << http(408) << std::optional<qint64>(408) << "statusCode" << "408" << false;
        QTest::addRow("429 transient, never at once") << http(429) << std::optional<qint64>(429) << "statusCode" << "429" << false;
        QTest::addRow("425 without a date: at once") << http(425) << std::optional<qint64>(425) << "statusCode" << "425" << true;
        QTest::addRow("425 with a date: not at once") << http(425, someDate) << std::optional<qint64>(425) << "statusCode" << "425" << false;
        QTest::addRow("401 not transient") << http(401) << none << "" << "" << false;
        QTest::addRow("302 not transient") << http(302) << none << "" << "" << false;
        // The one transient transport code in this table that may not be retried at once; the
        // other transient ones all may.
        QTest::addRow("time-out -1001: transient, not at once") << CorrectionAPIError::transport(-1001) << none << "urlErrorCode" << "-1001" << false;
        QTest::addRow("offline -1009: transient, at once") << CorrectionAPIError::transport(-1009) << none << "urlErrorCode" << "-1009" << true;
        QTest::addRow("refused -1004") << CorrectionAPIError::transport(-1004) << none << "urlErrorCode" << "-1004" << true;
        QTest::addRow("background disconnect -997") << CorrectionAPIError::transport(-997) << none << "urlErrorCode" << "-997" << true;
        QTest::addRow("data not allowed -1020") << CorrectionAPIError::transport(-1020) << none << "urlErrorCode" << "-1020" << true;
        // From here on the codes count as permanent: no status, no metadata and no immediate
        // retry.
        QTest::addRow("unknown -1 neither") << CorrectionAPIError::transport(-1) << none << "" << "" << false;
        QTest::addRow("cancelled -999 neither") << CorrectionAPIError::transport(-999) << none << "" << "" << false;
        QTest::addRow("untrusted certificate -1202 neither") << CorrectionAPIError::transport(-1202) << none << "" << "" << false;
        // The last two cases carry neither a status nor a transport code, so there is nothing to
        // judge by and each answer is negative.
        QTest::addRow("invalid configuration") << CorrectionAPIError::invalidConfiguration() << none << "" << "" << false;
        QTest::addRow("invalid response") << CorrectionAPIError::invalidResponse() << none << "" << "" << false;
    }
    void transience() {
        QFETCH(CorrectionAPIError, error);
        QFETCH(std::optional<qint64>, transientStatus);
        QFETCH(QString, metadataKey);
        QFETCH(QString, metadataValue);
        QFETCH(bool, immediateRetry);
        QCOMPARE(error.transientHTTPStatusCode(), transientStatus);
        const auto metadata = error.transientTransportMetadata();
        // An empty key stands for no metadata at all: the optional itself has to be empty, and an
        // empty map would fail.
        if (metadataKey.isEmpty()) {
            QVERIFY(!metadata);
        } else {
            // QVERIFY leaves the function on failure, so the dereference below is reached only
            // with a value.
            QVERIFY(metadata);
            // Compares the whole map, so an extra entry fails as well. The status or code is
            // expected as text, for example statusCode with 503.
            QCOMPARE(*metadata, (QMap<QString, QString>{{metadataKey, metadataValue}}));
        }
        QCOMPARE(error.permitsImmediateRetry(), immediateRetry);
    }

    // The helpers are read-outs of the HTTP case: 401 asks for sign-in, 426 for an update, and 429
    // counts as throttled and hands back the date it was given.
    void viewsOfTheHTTPCase() {
        const auto signIn = CorrectionAPIError::http(401, QStringLiteral("sign in"), std::nullopt);
        QVERIFY(signIn.requiresSignIn());
        QVERIFY(!signIn.requiresUpdate());
        QVERIFY(CorrectionAPIError::http(426, {}, std::nullopt).requiresUpdate());
        const auto throttled = CorrectionAPIError::http(429, {}, someDate);
        QVERIFY(throttled.isThrottled());
        QCOMPARE(throttled.retryAfter(), std::optional<dz::WallTime>(someDate));
        QCOMPARE(throttled.statusCode(), std::optional<qint64>(429));
        // The other cases have no HTTP payload, so their accessors return an empty optional and
        // not a zero or a default date.
        QVERIFY(!CorrectionAPIError::transport(-1001).statusCode());
        QVERIFY(!CorrectionAPIError::invalidConfiguration().statusCode());
        QVERIFY(!CorrectionAPIError::invalidResponse().retryAfter());
    }

    // Each unequal pair differs in one respect only: the message, the date, the transport code, or
    // the case itself. A comparison that left one out would fail on its own line.
    void equalityComparesEveryPayload() {
        QCOMPARE(CorrectionAPIError::http(500, QStringLiteral("a"), std::nullopt),
                 CorrectionAPIError::http(500, QStringLiteral("a"), std::nullopt));
        QVERIFY(CorrectionAPIError::http(500, QStringLiteral("a"), std::nullopt) !=
                CorrectionAPIError::http(500, QStringLiteral("b"), std::nullopt));
        QVERIFY(CorrectionAPIError::http(500, QStringLiteral("a"), someDate) !=
                CorrectionAPIError::http(500, QStringLiteral("a"), std::nullopt));
        QVERIFY(CorrectionAPIError::transport(-1001) != CorrectionAPIError::transport(-1004));
        QVERIFY(CorrectionAPIError::invalidResponse() != CorrectionAPIError::invalidConfiguration());
    }

    void descriptions() {
        // The HTTP case shows its message as it came. An empty one stays empty, with no general
        // text put in its place, so a caller has to be ready for that.
        QCOMPARE(CorrectionAPIError::http(500, QString(), std::nullopt).errorDescription(), QString());
        QCOMPARE(CorrectionAPIError::http(500, QStringLiteral("Try later"), std::nullopt).errorDescription(),
                 QStringLiteral("Try later"));
        // A transport failure gets a fixed text for the user, and the code does not appear in it.
        QCOMPARE(CorrectionAPIError::transport(-1004).errorDescription(),
                 QStringLiteral("AI corrections are temporarily unavailable. Check your connection and try again."));
        QCOMPARE(CorrectionAPIError::invalidConfiguration().errorDescription(),
                 QStringLiteral("DazEviza's correction service is not configured."));
        QCOMPARE(CorrectionAPIError::invalidResponse().errorDescription(),
                 QStringLiteral("DazEviza returned invalid correction data."));
    }

    void reportsTheCaseAndTheCodeNeverAnotherText() {
        const auto transport = dz::reportedError(CorrectionAPIError::transport(-1005));
        QCOMPARE(transport.type, QStringLiteral("dz::CorrectionAPIError"));
        // The reported code numbers the case, 1 for transport and 0 for HTTP. The specific number
        // travels one level down in the underlying error, here -1005.
        QCOMPARE(transport.code, 1);
        QVERIFY(transport.underlying);
        QCOMPARE(transport.underlying->code, -1005);
        // Flattening the report keeps the two levels apart: the case goes under error.code and the
        // specific number under error.cause.code, both as strings.
        const auto attributes = dz::GlitchTipReporter::errorAttributes(transport);
        QCOMPARE(attributes.value(QStringLiteral("error.code")), QStringLiteral("1"));
        QCOMPARE(attributes.value(QStringLiteral("error.cause.code")), QStringLiteral("-1005"));
        const auto http = dz::reportedError(CorrectionAPIError::http(503, QStringLiteral("busy"), std::nullopt));
        QCOMPARE(http.code, 0);
        // For the HTTP case the report carries the message given to the error, while the status
        // 503 goes into the underlying error.
        QCOMPARE(http.message, QStringLiteral("busy"));
        QCOMPARE(http.underlying->code, 503);
    }
};

DZ_TEST_MAIN(CorrectionAPIErrorTest)
#include "tst_correction_api_error.moc"
