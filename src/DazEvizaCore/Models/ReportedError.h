// A caught error as logs and the error tracker describe it, and the one seam through which
// any module reports a failure. Every error type of the system has a free function
// `reportedError(const E &)` declared beside it that fills this in; nothing else turns an
// error into text on its way to a report, so the caller keeps the typed error (and with it
// what it needs to decide on a retry) until the very end.
//
//   if (const auto loaded = json::decodeBytes<Settings>(bytes); !loaded) {
//       context.captureFailure(reportedError(loaded.error()), u"preferences"_s, u"decode"_s,
//                              QJsonObject{{u"key"_s, key}});
//   }
//
// The domain and code are stable per error type and case: failure reports are grouped by
// them. `retry` is advice for the caller and is never part of a report's attributes.
#pragma once

#include <QJsonObject>
#include <QString>

#include <concepts>
#include <functional>
#include <optional>

namespace dz {

struct ReportedError {
    // Whether trying the same operation again can succeed.
    enum class Retry {
        no,          // the same input fails the same way
        later,       // transient: worth a back-off and a later attempt
        immediately, // transient, and a repeat without waiting is allowed
    };
    struct Underlying {
        QString domain;
        qint64 code = 0;
        QString message;
        bool operator==(const Underlying &) const = default;
    };

    QString type; // the fully qualified name of the error's type, e.g. "dz::DecodeError"
    QString domain;
    qint64 code = 0;
    QString message;                   // the full description
    std::optional<QString> codingPath; // decoding errors only (empty for the message itself)
    std::optional<Underlying> underlying;
    bool isCancellation = false;       // a cancelled task or request: reported at info level
    Retry retry = Retry::no;

    bool operator==(const ReportedError &) const = default;
};

// An error type that can be reported: `reportedError(error)` is found beside it.
template <typename E>
concept ReportableError = requires(const E &error) {
    { reportedError(error) } -> std::same_as<ReportedError>;
};

// Reports a caught failure of `operation` in `subsystem` with extra attributes; the
// composition root binds the error reporter's captureFailure, tests record the calls.
using FailureCapture = std::function<void(const ReportedError &error, const QString &subsystem,
                                          const QString &operation, const QJsonObject &attributes)>;

} // namespace dz
