// Each error type's report: the type, the stable domain and code that group failure reports,
// the key path of decoding errors, the cause, cancellation and the retry advice, and the
// attributes the reporter derives from it.
#include "DazEvizaCore/Concurrency/SerialExecutor.h"
#include "DazEvizaCore/Files/SystemError.h"
#include "DazEvizaCore/Generated/JsonCodec.h"
#include "DazEvizaCore/Models/AIRequestBackoff.h"
#include "DazEvizaCore/Models/FixJournal.h"
#include "DazEvizaDiagnostics/DiagnosticEvent.h"
#include "DazEvizaDiagnostics/Export/DiagnosticLogExport.h"
#include "DazEvizaDiagnostics/Reporting/Envelope.h"
#include "DazEvizaDiagnostics/Reporting/GlitchTipReporter.h"
#include "support/TestMain.h"

#include <cerrno>

using namespace dz;

namespace {

using Retry = ReportedError::Retry;
using Cause = std::optional<std::pair<QString, qint64>>;

static_assert(ReportableError<DecodeError> && ReportableError<EncodeError> && ReportableError<SystemError> &&
              ReportableError<FixJournalError> && ReportableError<ExecutorCancelled> &&
              ReportableError<AIRequestSuppressedError> && ReportableError<EnvelopeParseError> &&
              ReportableError<DiagnosticEventDecodeError> && ReportableError<DiagnosticsExportError> &&
              ReportableError<DiagnosticsExportFailure>);

FixJournalError journalError(FixJournalError::Kind kind, int code) {
    FixJournalError error;
    error.kind = kind;
    error.error = code == 0 ? SystemError{} : SystemError::fromErrno(code);
    return error;
}

} // namespace

class ReportedErrorsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reportedErrors_data() {
        QTest::addColumn<ReportedError>("reported");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("domain");
        QTest::addColumn<qint64>("code");
        QTest::addColumn<std::optional<QString>>("codingPath");
        QTest::addColumn<Cause>("cause");
        QTest::addColumn<bool>("cancellation");
        QTest::addColumn<Retry>("retry");
        const std::optional<QString> noPath;
        const Cause noCause;

        QTest::addRow("decode error names its key path")
            << reportedError(DecodeError{DecodeError::Kind::missing, QStringLiteral("corrections[1].ruleID"), {}, -1})
            << QStringLiteral("dz::DecodeError") << QStringLiteral("DazEviza.DecodeError")
            << qint64(DecodeError::Kind::missing) << std::optional(QStringLiteral("corrections[1].ruleID")) << noCause
            << false << Retry::no;
        QTest::addRow("decode error of the message itself has an empty path")
            << reportedError(DecodeError{DecodeError::Kind::syntax, {}, {}, 4}) << QStringLiteral("dz::DecodeError")
            << QStringLiteral("DazEviza.DecodeError") << qint64(DecodeError::Kind::syntax) << std::optional(QString())
            << noCause << false << Retry::no;
        QTest::addRow("encode error has no path") << reportedError(EncodeError{QStringLiteral("score")})
                                                  << QStringLiteral("dz::EncodeError") << QStringLiteral("DazEviza.EncodeError")
                                                  << qint64(0) << noPath << noCause << false << Retry::no;
        QTest::addRow("disk full is final") << reportedError(SystemError::fromErrno(ENOSPC)) << QStringLiteral("dz::SystemError")
                                            << QStringLiteral("POSIX") << qint64(ENOSPC) << noPath << noCause << false << Retry::no;
        QTest::addRow("an interrupted call may be retried later")
            << reportedError(SystemError::fromErrno(EINTR)) << QStringLiteral("dz::SystemError") << QStringLiteral("POSIX")
            << qint64(EINTR) << noPath << noCause << false << Retry::later;
        QTest::addRow("a wrapped system error keeps its cause")
            << reportedError(SystemError::wrapping(QStringLiteral("DazEviza.Files"), 3, QStringLiteral("rename failed"),
                                                   SystemError::fromErrno(EXDEV)))
            << QStringLiteral("dz::SystemError") << QStringLiteral("DazEviza.Files") << qint64(3) << noPath
            << Cause(std::pair(QStringLiteral("POSIX"), qint64(EXDEV))) << false << Retry::no;
        QTest::addRow("journal write failure has the system call as cause")
            << reportedError(journalError(FixJournalError::Kind::writeJournal, ENOSPC))
            << QStringLiteral("dz::FixJournalError") << QStringLiteral("DazEviza.FixJournalError")
            << qint64(FixJournalError::Kind::writeJournal) << noPath
            << Cause(std::pair(QStringLiteral("POSIX"), qint64(ENOSPC))) << false << Retry::no;
        QTest::addRow("journal encode failure has no cause")
            << reportedError(journalError(FixJournalError::Kind::encodeJournal, 0))
            << QStringLiteral("dz::FixJournalError") << QStringLiteral("DazEviza.FixJournalError")
            << qint64(FixJournalError::Kind::encodeJournal) << noPath << noCause << false << Retry::no;
        QTest::addRow("a dropped executor job is a cancellation")
            << reportedError(ExecutorCancelled{}) << QStringLiteral("dz::ExecutorCancelled")
            << QStringLiteral("DazEviza.ExecutorCancelled") << qint64(0) << noPath << noCause << true << Retry::no;
        QTest::addRow("a check held back by the back-off is retried later")
            << reportedError(AIRequestSuppressedError{ManualClock::defaultStart()})
            << QStringLiteral("dz::AIRequestSuppressedError") << QStringLiteral("DazEviza.AIRequestSuppressedError")
            << qint64(0) << noPath << noCause << false << Retry::later;
        QTest::addRow("envelope framing error")
            << reportedError(EnvelopeParseError{EnvelopeParseError::Kind::lengthOutOfRange, 3})
            << QStringLiteral("dz::EnvelopeParseError") << QStringLiteral("DazEviza.EnvelopeParseError")
            << qint64(EnvelopeParseError::Kind::lengthOutOfRange) << noPath << noCause << false << Retry::no;
        QTest::addRow("event line decode error names its key")
            << reportedError(DiagnosticEventDecodeError{QStringLiteral("launchID")})
            << QStringLiteral("dz::DiagnosticEventDecodeError") << QStringLiteral("DazEviza.DiagnosticEventDecodeError")
            << qint64(0) << std::optional(QStringLiteral("launchID")) << noCause << false << Retry::no;
        QTest::addRow("export failure has the encryption error as cause")
            << reportedError(DiagnosticsExportFailure{DiagnosticsExportFailure::Kind::encryptionFailed, {},
                                                      DiagnosticsExportError::invalidRecipientKey})
            << QStringLiteral("dz::DiagnosticsExportFailure") << QStringLiteral("DazEviza.DiagnosticsExportFailure")
            << qint64(DiagnosticsExportFailure::Kind::encryptionFailed) << noPath
            << Cause(std::pair(QStringLiteral("DazEviza.DiagnosticsExportError"),
                               qint64(DiagnosticsExportError::invalidRecipientKey)))
            << false << Retry::no;
    }
    void reportedErrors() {
        QFETCH(ReportedError, reported);
        QFETCH(QString, type);
        QFETCH(QString, domain);
        QFETCH(qint64, code);
        QFETCH(std::optional<QString>, codingPath);
        QFETCH(Cause, cause);
        QFETCH(bool, cancellation);
        QFETCH(Retry, retry);
        QCOMPARE(reported.type, type);
        QCOMPARE(reported.domain, domain);
        QCOMPARE(reported.code, code);
        QVERIFY(!reported.message.isEmpty());
        QCOMPARE(reported.codingPath, codingPath);
        QCOMPARE(reported.underlying.has_value(), cause.has_value());
        if (cause) {
            QCOMPARE(reported.underlying->domain, cause->first);
            QCOMPARE(reported.underlying->code, cause->second);
            QVERIFY(!reported.underlying->message.isEmpty());
        }
        QCOMPARE(reported.isCancellation, cancellation);
        QCOMPARE(reported.retry, retry);

        // What reaches logs and reports: the named keys only, never the retry advice.
        const auto attributes = GlitchTipReporter::errorAttributes(reported);
        QStringList expectedKeys{QStringLiteral("error.code"), QStringLiteral("error.domain"),
                                 QStringLiteral("error.message"), QStringLiteral("error.type")};
        if (codingPath) {
            expectedKeys.append(QStringLiteral("error.coding_path"));
            QCOMPARE(attributes.value(QStringLiteral("error.coding_path")), *codingPath);
        }
        if (cause) {
            expectedKeys << QStringLiteral("error.cause.code") << QStringLiteral("error.cause.domain")
                         << QStringLiteral("error.cause.message");
            QCOMPARE(attributes.value(QStringLiteral("error.cause.code")), QString::number(cause->second));
        }
        expectedKeys.sort();
        QCOMPARE(attributes.keys(), expectedKeys);
        QCOMPARE(attributes.value(QStringLiteral("error.type")), type);
        QCOMPARE(attributes.value(QStringLiteral("error.code")), QString::number(code));
    }

    // The journal's event log keeps naming the failed step and the system's reason.
    void journalErrorDescription() {
        const auto reported = reportedError(journalError(FixJournalError::Kind::writeStreak, ENOSPC));
        QVERIFY2(reported.message.startsWith(QStringLiteral("FixJournalError.writeStreak: ")), qPrintable(reported.message));
        QVERIFY2(reported.message.endsWith(QStringLiteral("(errno %1)").arg(ENOSPC)), qPrintable(reported.message));
    }
};

DZ_TEST_MAIN(ReportedErrorsTest)
#include "tst_reported_errors.moc"
