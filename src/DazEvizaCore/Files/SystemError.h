// A failed system call, shared by every module that touches files: the domain of its code
// ("POSIX" for errno values), the code, the system's description and, when one failure wraps
// another, the cause. The log names such an error by its type alone; the message only goes to
// the error tracker's attributes.
#pragma once

#include "DazEvizaCore/Models/ReportedError.h"

#include <QString>

#include <memory>

namespace dz {

struct SystemError {
    static constexpr const char *posixDomain = "POSIX";

    QString domain = QString::fromLatin1(posixDomain);
    int code = 0;
    QString message;
    std::shared_ptr<const SystemError> underlying;

    static SystemError fromErrno(int code);
    static SystemError wrapping(QString domain, int code, QString message, SystemError cause);

    // The system's description of the code.
    [[nodiscard]] QString description() const;

    // Same domain and code: the description follows from them and a cause is context.
    bool operator==(const SystemError &other) const { return domain == other.domain && code == other.code; }
};

// Interrupted or busy calls may be retried later; the cause is the first wrapped error.
ReportedError reportedError(const SystemError &error);

} // namespace dz
