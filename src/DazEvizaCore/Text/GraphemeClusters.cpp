/*
 * Answers boundary questions about UTF-16 text from an ICU character iterator or, without one,
 * from a small rule that keeps surrogate pairs and "\r\n" together. The constructor settles which
 * of the two applies by setting m_iterator or leaving it null, and the boundary queries branch on
 * that pointer. Cluster lookup, prefix length and counting are built on those queries, so they
 * need no branch of their own. The thread's iterator is shared state that the destructor hands
 * back, so an object must end on the thread that created it.
 */
#include "DazEvizaCore/Text/GraphemeClusters.h"

#include "DazEvizaCore/Text/ICUText.h"

#include <unicode/brkiter.h>

#include <algorithm>

namespace dz {

namespace {

// Creating an iterator loads its rules, so each thread keeps one and lends it to one walk at a
// time; a walk that starts while it is lent (two walks side by side) clones it instead.
struct ThreadIterator {
    ThreadIterator() {
        UErrorCode status = U_ZERO_ERROR;
        iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            iterator.reset();
    }
    std::unique_ptr<icu::BreakIterator> iterator;
    bool lent = false;
};

ThreadIterator &threadIterator() {
    // One instance per thread, so `lent` needs no lock.
    thread_local ThreadIterator shared;
    return shared;
}

bool isHigh(QChar unit) { return unit.isHighSurrogate(); }
bool isLow(QChar unit) { return unit.isLowSurrogate(); }

} // namespace

GraphemeClusters::GraphemeClusters(QStringView text, Walk walk) : m_text(text) {
    if (walk == Walk::codePoints || !fitsICU(text))
        return;
    ThreadIterator &shared = threadIterator();
    if (!shared.iterator)
        return;
    icu::BreakIterator *iterator = nullptr;
    if (!shared.lent) {
        iterator = shared.iterator.get();
    } else {
        m_owned.reset(shared.iterator->clone());
        iterator = m_owned.get();
    }
    if (!iterator)
        return;
    UErrorCode status = U_ZERO_ERROR;
    utext_openUChars(&m_ut, reinterpret_cast<const UChar *>(m_text.utf16()), m_text.size(), &status);
    iterator->setText(&m_ut, status);
    // Nothing is marked as lent yet, so a failed attach leaves the thread's iterator free for the
    // next walk.
    if (U_FAILURE(status)) {
        m_owned.reset();
        return;
    }
    m_iterator = iterator;
    if (iterator == shared.iterator.get()) {
        shared.lent = true;
        m_borrowed = true;
    }
}

GraphemeClusters::~GraphemeClusters() {
    if (m_borrowed)
        threadIterator().lent = false;
    // Members are destroyed only after this body, so without the reset the clone would outlive the
    // UText it was given.
    m_owned.reset();
    utext_close(&m_ut);
}

bool GraphemeClusters::fallbackIsBoundary(qsizetype offset) const {
    // Settling both ends first keeps the two reads below inside the text.
    if (offset <= 0 || offset >= m_text.size())
        return offset == 0 || offset == m_text.size();
    const QChar before = m_text[offset - 1];
    const QChar after = m_text[offset];
    // In "a\r\nb" offsets 1 and 3 are boundaries and 2 is not.
    return !(isHigh(before) && isLow(after)) && !(before == u'\r' && after == u'\n');
}

bool GraphemeClusters::isBoundary(qsizetype offset) {
    if (offset < 0 || offset > m_text.size())
        return false;
    if (offset == 0 || offset == m_text.size())
        return true;
    if (!m_iterator)
        return fallbackIsBoundary(offset);
    // The cast cannot truncate: m_iterator is set only for texts that passed fitsICU, and the
    // offset lies within the text here.
    return m_iterator->isBoundary(static_cast<std::int32_t>(offset));
}

qsizetype GraphemeClusters::following(qsizetype offset) {
    if (offset >= m_text.size())
        return m_text.size();
    if (offset < 0)
        return 0;
    if (!m_iterator) {
        qsizetype next = offset + 1;
        // Stops at the text's length at the latest, which counts as a boundary.
        while (!fallbackIsBoundary(next))
            ++next;
        return next;
    }
    const std::int32_t next = m_iterator->following(static_cast<std::int32_t>(offset));
    return next == icu::BreakIterator::DONE ? m_text.size() : next;
}

qsizetype GraphemeClusters::preceding(qsizetype offset) {
    if (offset <= 0)
        return 0;
    offset = std::min(offset, m_text.size());
    if (!m_iterator) {
        qsizetype previous = offset - 1;
        while (!fallbackIsBoundary(previous))
            --previous;
        return previous;
    }
    // The iterator moves an offset inside a surrogate pair back to the pair's start and walks
    // back from there, which would skip the boundary the pair itself may start at.
    if (offset < m_text.size() && isHigh(m_text[offset - 1]) && isLow(m_text[offset]) &&
        m_iterator->isBoundary(static_cast<std::int32_t>(offset - 1)))
        return offset - 1;
    const std::int32_t previous = m_iterator->preceding(static_cast<std::int32_t>(offset));
    return previous == icu::BreakIterator::DONE ? 0 : previous;
}

UTF16Range GraphemeClusters::clusterAt(qsizetype index) {
    if (index < 0 || index >= m_text.size())
        return {index, 0};
    // For "e", U+0301, "x" and index 1, offset 1 is no boundary, so the start is preceding(1) = 0
    // and the end following(1) = 2, giving {0, 2}.
    const qsizetype start = isBoundary(index) ? index : preceding(index);
    const qsizetype end = following(index);
    return {start, end - start};
}

qsizetype GraphemeClusters::prefixLength(qsizetype characters) {
    qsizetype end = 0;
    for (qsizetype n = 0; n < characters && end < m_text.size(); ++n)
        end = following(end);
    return end;
}

qsizetype GraphemeClusters::count() {
    qsizetype clusters = 0;
    // Terminates because following() moves past `at` while `at` is inside the text; an empty text
    // gives 0.
    for (qsizetype at = 0; at < m_text.size(); at = following(at))
        ++clusters;
    return clusters;
}

} // namespace dz
