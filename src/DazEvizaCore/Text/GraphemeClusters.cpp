#include "DazEvizaCore/Text/GraphemeClusters.h"

#include <QtGlobal>

#include <unicode/brkiter.h>

#include <algorithm>
#include <limits>

namespace dz {

namespace {

// Creating an iterator loads its rules; cloning a per-thread prototype is much cheaper.
const icu::BreakIterator &prototype() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> created(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !created) {
            qFatal("ICU grapheme break iterator unavailable: %s", u_errorName(status));
        }
        return created;
    }();
    return *iterator;
}

} // namespace

GraphemeClusters::GraphemeClusters(QStringView text) : m_text(text) {
    // ICU indexes are 32-bit; a longer text is walked unit by unit instead of failing.
    if (text.size() > std::numeric_limits<std::int32_t>::max()) {
        m_text = {};
    }
    UErrorCode status = U_ZERO_ERROR;
    utext_openUChars(&m_ut, m_text.utf16(), m_text.size(), &status);
    m_iterator.reset(prototype().clone());
    if (!m_iterator) {
        qFatal("ICU grapheme break iterator could not be cloned");
    }
    m_iterator->setText(&m_ut, status);
    if (U_FAILURE(status)) {
        qFatal("ICU could not attach a text: %s", u_errorName(status));
    }
}

GraphemeClusters::~GraphemeClusters() {
    m_iterator.reset();
    utext_close(&m_ut);
}

qsizetype GraphemeClusters::following(qsizetype offset) {
    if (offset >= m_text.size()) {
        return m_text.size();
    }
    if (offset < 0) {
        return 0;
    }
    const std::int32_t next = m_iterator->following(static_cast<std::int32_t>(offset));
    return next == icu::BreakIterator::DONE ? m_text.size() : next;
}

qsizetype GraphemeClusters::preceding(qsizetype offset) {
    if (offset <= 0) {
        return 0;
    }
    const std::int32_t previous =
        m_iterator->preceding(static_cast<std::int32_t>(std::min(offset, m_text.size())));
    return previous == icu::BreakIterator::DONE ? 0 : previous;
}

UTF16Range GraphemeClusters::clusterAt(qsizetype index) {
    if (index < 0 || index >= m_text.size()) {
        return {index, 0};
    }
    const qsizetype start = m_iterator->isBoundary(static_cast<std::int32_t>(index)) ? index : preceding(index);
    const qsizetype end = following(index);
    return {start, end - start};
}

qsizetype GraphemeClusters::count() {
    qsizetype clusters = 0;
    for (std::int32_t at = m_iterator->first(); at != icu::BreakIterator::DONE; at = m_iterator->next()) {
        ++clusters;
    }
    return std::max<qsizetype>(0, clusters - 1);
}

} // namespace dz
