/*
 * Keeps the object in a thread_local unique_ptr, so thread exit deletes it.
 */
#include "DazEvizaCore/Concurrency/ThreadContext.h"

#include <QObject>

#include <memory>

namespace dz {

QObject *threadContext() {
    thread_local std::unique_ptr<QObject> context = std::make_unique<QObject>();
    return context.get();
}

} // namespace dz
