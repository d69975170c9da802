#include "DazEvizaCore/Files/SystemError.h"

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

} // namespace dz
