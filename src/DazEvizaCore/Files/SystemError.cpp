/*
 * Builds error values from errno codes or around an earlier failure, and flattens them into the
 * form handed to error reporting. Equality ignores message and cause, so both may vary without
 * affecting comparisons.
 */
#include "DazEvizaCore/Files/SystemError.h"

#include <cerrno>
#include <cstring>

namespace dz {

SystemError SystemError::fromErrno(int code) {
    SystemError error;
    error.code = code;
    error.message = QString::fromLocal8Bit(std::strerror(code));
    return error;
}

SystemError SystemError::wrapping(QString domain, int code, QString message, SystemError cause) {
    SystemError error;
    error.domain = std::move(domain);
    error.code = code;
    error.message = std::move(message);
    error.underlying = std::make_shared<const SystemError>(std::move(cause));
    return error;
}

QString SystemError::description() const {
    return message.isEmpty() ? QString::fromLocal8Bit(std::strerror(code)) : message;
}

ReportedError reportedError(const SystemError &error) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::SystemError");
    reported.domain = error.domain;
    reported.code = error.code;
    reported.message = error.description();
    // One level of cause is copied: if A wraps B and B wraps C, the report carries A and B but not
    // C.
    if (error.underlying) {
        reported.underlying = ReportedError::Underlying{error.underlying->domain, error.underlying->code,
                                                        error.underlying->description()};
    }
    // Code numbers mean something only within their domain, so an equal number from another domain
    // does not ask for a retry.
    const bool posix = error.domain == QLatin1StringView(SystemError::posixDomain);
    if (posix && (error.code == EINTR || error.code == EAGAIN || error.code == EBUSY)) {
        reported.retry = ReportedError::Retry::later;
    }
    return reported;
}

} // namespace dz
