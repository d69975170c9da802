// Replies of other applications' accessibility objects as they travel on the bus, read by the
// backend's own connection. Whatever arrives, decoding never crashes, and what it answers keeps
// the shape the decoders rely on: every structure, array or dictionary carries the signature of
// one complete type, a structure as many items as its signature has members, an array's items
// and a dictionary's entries the signature of its element.
#include "Platform/Linux/DirectBusConnection.h"

#include "../FuzzAssert.h"

#include <QDBusVariant>

#include <cstddef>
#include <cstdint>

namespace {

// The length of the complete type at `at` of `signature` (0 when there is none).
qsizetype completeTypeLength(const QString &signature, qsizetype at) {
    if (at >= signature.size()) {
        return 0;
    }
    const QChar c = signature[at];
    if (c == u'a') {
        const qsizetype element = completeTypeLength(signature, at + 1);
        return element ? element + 1 : 0;
    }
    if (c == u'(' || c == u'{') {
        const QChar close = c == u'(' ? u')' : u'}';
        qsizetype next = at + 1;
        while (next < signature.size() && signature[next] != close) {
            const qsizetype length = completeTypeLength(signature, next);
            if (!length) {
                return 0;
            }
            next += length;
        }
        return next < signature.size() ? next - at + 1 : 0;
    }
    return 1;
}

void check(const QVariant &value, int depth) {
    FUZZ_ASSERT(depth < 200);
    if (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        check(value.value<QDBusVariant>().variant(), depth + 1);
        return;
    }
    if (value.metaType() != QMetaType::fromType<dz::DBusContainer>()) {
        return;
    }
    const auto container = value.value<dz::DBusContainer>();
    const QString &signature = container.signature;
    FUZZ_ASSERT(!signature.isEmpty() && completeTypeLength(signature, 0) == signature.size());
    if (signature.front() == u'a') {
        const QString element = signature.mid(1);
        for (const QVariant &item : container.items) {
            if (item.metaType() == QMetaType::fromType<dz::DBusContainer>()) {
                FUZZ_ASSERT(item.value<dz::DBusContainer>().signature == element);
            } else {
                FUZZ_ASSERT(element.size() == 1 || element == u"v");
            }
        }
    } else {
        qsizetype members = 0;
        for (qsizetype at = 1; at < signature.size() - 1; at += completeTypeLength(signature, at)) {
            ++members;
        }
        FUZZ_ASSERT(members == container.items.size());
    }
    for (const QVariant &item : container.items) {
        check(item, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArray wire(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto arguments = dz::DirectBusConnection::decodeMessage(wire)) {
        for (const QVariant &argument : *arguments) {
            check(argument, 0);
        }
    }
    return 0;
}
