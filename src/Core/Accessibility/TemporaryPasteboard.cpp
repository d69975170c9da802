/*
 * Swaps the clipboard for a paste and puts the old contents back, using the pasteboard's change
 * count to tell its own write from anyone else's. A replace saves or carries over a snapshot,
 * writes the text and records a single pending lease; dispatched then adds the host and time,
 * delivery reads them, and restore ends the lease. A newer lease takes the place of the older one,
 * whose id is no longer recognised from then on.
 */
#include "Core/Accessibility/TemporaryPasteboard.h"

#include <chrono>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

QString boolText(bool value) { return value ? u"true"_s : u"false"_s; }

bool isRemoteItem(const PasteboardItem &item) {
    return item.contains(QString(TemporaryPasteboard::remoteClipboardType));
}

} // namespace

PasteboardSnapshot::PasteboardSnapshot(const Pasteboard &pasteboard) : PasteboardSnapshot(pasteboard.wholeItems()) {}

// A read that failed leaves items empty, which looks like an empty clipboard; isWhole is what
// separates the two, so it has to be checked before anything is overwritten.
PasteboardSnapshot::PasteboardSnapshot(std::optional<QList<PasteboardItem>> whole) {
    if (!whole) {
        isWhole = false;
        return;
    }
    items = std::move(*whole);
    for (const PasteboardItem &item : std::as_const(items)) {
        if (isRemoteItem(item)) {
            isRemote = true;
            break;
        }
    }
}

qsizetype PasteboardSnapshot::typeCount() const {
    qsizetype count = 0;
    for (const PasteboardItem &item : items) {
        count += item.size();
    }
    return count;
}

bool PasteboardSnapshot::restore(Pasteboard &pasteboard) const {
    QList<PasteboardItem> restored;
    restored.reserve(items.size());
    // Each item is copied so that the marker goes into the copy; the snapshot itself stays as it
    // was read.
    for (PasteboardItem item : items) {
        // Clipboard managers would otherwise record the user's own contents a second time.
        if (!item.contains(QString(TemporaryPasteboard::transientType))) {
            item.insert(QString(TemporaryPasteboard::transientType), QByteArray());
        }
        restored.append(std::move(item));
    }
    return pasteboard.clearAndWrite(restored);
}

TemporaryPasteboard::TemporaryPasteboard(Pasteboard &pasteboard, const Clock &clock)
    : m_pasteboard(pasteboard), m_clock(clock) {}

TemporaryPasteboard::~TemporaryPasteboard() {
    *m_alive = false;
    // The user's contents come back before the pasteboard goes (at quit it hands them on).
    if (m_pending) {
        (void)restore(m_pending->id);
    }
}

void TemporaryPasteboard::restoreDispatched() {
    if (m_pending && m_pending->dispatchedAt) {
        (void)restore(m_pending->id);
    }
}

bool TemporaryPasteboard::holdsRemoteClipboard() const {
    const auto items = m_pasteboard.items();
    for (const PasteboardItem &item : items) {
        if (isRemoteItem(item)) {
            return true;
        }
    }
    return false;
}

// The text is taken by value because the coroutine may suspend during the read, and a reference
// could by then outlive the caller's string.
QCoro::Task<std::optional<QUuid>> TemporaryPasteboard::replace(QString text) {
    const Duration start = m_clock.monotonic();
    if (m_reading) {
        m_lastSnapshotMetadata = {{u"snapshotBusy"_s, u"true"_s}};
        co_return std::nullopt;
    }
    PasteboardSnapshot snapshot;
    // An equal count means the clipboard still holds our own earlier replacement, so reading it
    // would save that instead of the user's contents. If the count has moved on, someone has
    // copied something new and a fresh snapshot is taken.
    const bool carried = m_pending && m_pasteboard.changeCount() == m_pending->changeCount;
    if (carried) {
        snapshot = m_pending->snapshot;
    } else {
        // Another application may take its time to answer: the read does not hold this thread.
        const std::shared_ptr<bool> alive = m_alive;
        const qint64 before = m_pasteboard.changeCount();
        m_reading = true;
        auto whole = co_await m_pasteboard.readWholeItems();
        // The object may have been destroyed during the wait. Until this check only locals may be
        // touched, which is why the flag was copied into a local shared pointer.
        if (!*alive) {
            co_return std::nullopt;
        }
        // Cleared ahead of all the returns below; if it stayed set, every later replace would be
        // declined as busy.
        m_reading = false;
        if (m_pasteboard.changeCount() != before) {
            whole.reset(); // changed while it was read: what was read may be neither
        }
        snapshot = PasteboardSnapshot(std::move(whole));
        if (snapshot.isRemote) {
            m_lastSnapshotMetadata = {{u"snapshotRemote"_s, u"true"_s}, {u"snapshotDeclined"_s, u"true"_s}};
            co_return std::nullopt;
        }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.monotonic() - start);
    if (!snapshot.isWhole) {
        // What could not be saved could not be put back: the user's clipboard stays as it is.
        m_lastSnapshotMetadata = {{u"snapshotMs"_s, QString::number(elapsed.count())},
                                  {u"snapshotIncomplete"_s, u"true"_s}};
        co_return std::nullopt;
    }
    m_lastSnapshotMetadata = {
        {u"snapshotMs"_s, QString::number(elapsed.count())},
        {u"snapshotCarried"_s, boolText(carried)},
        {u"snapshotItemCount"_s, QString::number(snapshot.items.size())},
        {u"snapshotTypeCount"_s, QString::number(snapshot.typeCount())},
        {u"snapshotRemote"_s, boolText(snapshot.isRemote)},
    };

    const PasteboardItem replacement{
        {QString(Pasteboard::plainTextType), text.toUtf8()},
        {QString(transientType), QByteArray()},
        {QString(concealedType), QByteArray()},
    };
    // The failed write may already have cleared the clipboard, so the local snapshot is written
    // back. The older lease is dropped as well, since its contents, if carried, are in that
    // snapshot.
    if (!m_pasteboard.clearAndWrite({replacement})) {
        m_pending.reset();
        (void)snapshot.restore(m_pasteboard);
        co_return std::nullopt;
    }
    const QUuid id = QUuid::createUuid();
    // The count is taken after our own write, so any later difference comes from another write.
    m_pending = Pending{id, std::move(snapshot), m_pasteboard.changeCount(), 0, std::nullopt};
    co_return id;
}

void TemporaryPasteboard::dispatched(const QUuid &id, std::int32_t processID, Duration at) {
    // A late report for a superseded lease is ignored and cannot mark the current one as
    // dispatched.
    if (m_pending && m_pending->id == id) {
        m_pending->host = processID;
        m_pending->dispatchedAt = at;
        m_pasteboard.expectFetchBy(processID);
    }
}

TemporaryPasteboard::Delivery TemporaryPasteboard::delivery(const QUuid &id) const {
    // A changed clipboard gives untracked even if the host had fetched before, because the fetch
    // count no longer speaks for this replacement.
    if (!m_pending || m_pending->id != id || !m_pending->dispatchedAt || !m_pasteboard.tracksFetches() ||
        m_pasteboard.changeCount() != m_pending->changeCount) {
        return Delivery::untracked;
    }
    return m_pasteboard.fetchCount() > 0 ? Delivery::fetched : Delivery::awaited;
}

std::optional<Duration> TemporaryPasteboard::dispatchedAt(const QUuid &id) const {
    if (!m_pending || m_pending->id != id) {
        return std::nullopt;
    }
    return m_pending->dispatchedAt;
}

std::optional<bool> TemporaryPasteboard::restore(const QUuid &id) {
    if (!m_pending || m_pending->id != id) {
        return std::nullopt;
    }
    // Has to be asked before the lease is taken out below, because delivery looks it up in
    // m_pending.
    const bool unfetched = delivery(id) == Delivery::awaited;
    // The lease ends here whatever the outcome, so a second restore with the same id answers
    // nothing.
    const Pending pending = *std::exchange(m_pending, std::nullopt);
    if (unfetched) {
        // The key may still wait in the host: what it fetches late must not be the user's.
        m_pasteboard.refuseLateFetchBy(pending.host);
    }
    // If our write left the count at 41 and it is now 42, the newer contents stay and the snapshot
    // is discarded.
    if (m_pasteboard.changeCount() != pending.changeCount) {
        return false;
    }
    (void)pending.snapshot.restore(m_pasteboard);
    return true;
}

} // namespace dz
