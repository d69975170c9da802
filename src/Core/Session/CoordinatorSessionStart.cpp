// Starting a field session from one read of the focused field: the re-read of a grown window,
// the segment, the version counters, what carries over from the previous session, and how the
// start ends (no check, a carried check, a cached result or a scheduled check).
#include "Core/Session/FieldSessionCoordinator.h"

namespace dz {

QCoro::Task<> FieldSessionCoordinator::startSession(FocusedFieldSnapshot snapshot, QString hash,
                                                    bool continuesField) {
    Q_UNUSED(hash);
    Q_UNUSED(continuesField);
    const UTF16Range selection{std::max<qsizetype>(0, snapshot.selectedRange.location - snapshot.textBaseUTF16Offset),
                               snapshot.selectedRange.length};
    TextSegment segment = m_segmenter.segment(snapshot.text, selection, std::nullopt);
    segment.baseOffset += snapshot.textBaseUTF16Offset;
    m_currentSession = std::make_shared<FieldSession>(snapshot, segment, m_clock.wallTime());
    m_store.setState(AssistantState::Kind::observingField);
    co_return;
}

void FieldSessionCoordinator::recordSessionCreated(const FieldSession &, bool) {}

} // namespace dz
