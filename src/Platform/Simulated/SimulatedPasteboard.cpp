/*
 * Keeps the pasteboard's contents, counters and scripted behaviour in memory behind one mutex.
 * clearAndWrite() and userCopy() both replace the items and raise the change count, but only the
 * first can be made to fail. The mutex is not recursive, so a method must release it before
 * calling another one that locks.
 */
#include "Platform/Simulated/SimulatedPasteboard.h"

namespace dz {

qint64 SimulatedPasteboard::changeCount() const {
    std::lock_guard guard(m_mutex);
    return m_changeCount;
}

QList<PasteboardItem> SimulatedPasteboard::items() const {
    std::lock_guard guard(m_mutex);
    return m_items;
}

bool SimulatedPasteboard::clearAndWrite(const QList<PasteboardItem> &items) {
    std::lock_guard guard(m_mutex);
    ++m_writeCount;
    ++m_changeCount;
    m_fetches = 0;
    m_items.clear();
    // Failure comes after the clearing and the new change count, so the old contents are lost and
    // the count still moves. After failWrites(1), the next call leaves no items and returns false,
    // and the one after it succeeds.
    if (m_failingWrites > 0) {
        --m_failingWrites;
        return false;
    }
    m_items = items;
    return true;
}

void SimulatedPasteboard::userCopy(const QList<PasteboardItem> &items) {
    std::lock_guard guard(m_mutex);
    ++m_changeCount;
    m_items = items;
}

void SimulatedPasteboard::userCopyText(const QString &text) { userCopy({{{QString(plainTextType), text.toUtf8()}}}); }

void SimulatedPasteboard::remoteCopyText(const QString &text) {
    userCopy({{{QString(plainTextType), text.toUtf8()}, {QString(remoteClipboardType), QByteArray()}}});
}

void SimulatedPasteboard::failWrites(int times) {
    std::lock_guard guard(m_mutex);
    m_failingWrites = times;
}

std::optional<QString> SimulatedPasteboard::plainText() const {
    std::lock_guard guard(m_mutex);
    for (const PasteboardItem &item : m_items) {
        // An item with empty text gives an empty string; nullopt means that no item has the type.
        const auto data = item.constFind(QString(plainTextType));
        if (data != item.cend()) {
            return QString::fromUtf8(*data);
        }
    }
    return std::nullopt;
}

bool SimulatedPasteboard::tracksFetches() const {
    std::lock_guard guard(m_mutex);
    return m_tracksFetches;
}

void SimulatedPasteboard::expectFetchBy(std::int32_t processID) {
    std::lock_guard guard(m_mutex);
    m_refused.removeAll(processID);
}

qint64 SimulatedPasteboard::fetchCount() const {
    std::lock_guard guard(m_mutex);
    return m_fetches;
}

void SimulatedPasteboard::refuseLateFetchBy(std::int32_t processID) {
    std::lock_guard guard(m_mutex);
    m_refused.append(processID);
    m_everRefused.append(processID);
}

void SimulatedPasteboard::trackFetches() {
    std::lock_guard guard(m_mutex);
    m_tracksFetches = true;
}

std::optional<QString> SimulatedPasteboard::fetchPlainText(std::int32_t processID) {
    {
        std::lock_guard guard(m_mutex);
        // One fetch uses up one refusal, so a process refused twice is turned away twice, unless
        // expectFetchBy() drops its entries first. A refused fetch is not counted.
        if (m_refused.removeOne(processID)) {
            return std::nullopt;
        }
        ++m_fetches;
    }
    // Called outside the block above because plainText() takes the same mutex.
    return plainText();
}

QList<std::int32_t> SimulatedPasteboard::refusedProcesses() const {
    std::lock_guard guard(m_mutex);
    return m_everRefused;
}

int SimulatedPasteboard::writeCount() const {
    std::lock_guard guard(m_mutex);
    return m_writeCount;
}

} // namespace dz
