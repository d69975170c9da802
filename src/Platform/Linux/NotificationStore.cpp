#include "Platform/Linux/NotificationStore.h"

#include <QSet>

namespace dz {

tl::expected<NotificationStoreContents, DecodeError> NotificationStoreContents::read(QByteArrayView bytes) {
    auto contents = decode(bytes);
    if (!contents) {
        return contents;
    }
    if (contents->version != currentVersion) {
        return tl::unexpected(DecodeError{DecodeError::Kind::unknownValue, QStringLiteral("version"), {}, -1});
    }
    QSet<QString> seen;
    for (qsizetype index = 0; index < contents->pending.size(); ++index) {
        const QString &id = contents->pending[index].id;
        if (id.isEmpty() || seen.contains(id)) {
            return tl::unexpected(DecodeError{DecodeError::Kind::unknownValue,
                                              QStringLiteral("pending[%1].id").arg(index), {}, -1});
        }
        seen.insert(id);
        // The center works in nanoseconds of 64 bits: a date far outside this range would
        // overflow in its sums. Ours are never before 1970 nor more than weeks ahead.
        const qint64 due = contents->pending[index].due;
        if (due < 0 || due > latestDue) {
            return tl::unexpected(DecodeError{DecodeError::Kind::unknownValue,
                                              QStringLiteral("pending[%1].due").arg(index), {}, -1});
        }
    }
    return contents;
}

} // namespace dz
