/*
 * Captures one field snapshot and segment as a session, then serves later changes: new corrections
 * for the analysed span and two lookups over the source text. Each lookup is computed on first
 * call and kept; nothing resets it, which works because sourceText is constant. The three methods
 * assert the main thread first, as they change members without a lock.
 */
#include "Models/FieldSession.h"

#include "DazEvizaCore/Text/ListSafeEditPolicy.h"

#include <QCoreApplication>
#include <QThread>

namespace dz {

namespace {
void assertMainThread() {
    // Passes when no application object exists; defining QT_NO_DEBUG compiles the check out.
    Q_ASSERT_X(!QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread(),
               "FieldSession", "used off the main thread");
}
} // namespace

// Members initialise in declaration order, so id is ready when checkID copies it. The text is
// hashed only when the snapshot brings no digest.
FieldSession::FieldSession(const FocusedFieldSnapshot &snapshot, const TextSegment &segment, WallTime createdAt)
    : id(QUuid::createUuid()),
      checkID(id),
      processID(snapshot.processID),
      bundleIdentifier(snapshot.bundleIdentifier),
      compatibility(snapshot.compatibility),
      fieldHandle(snapshot.fieldHandle),
      elementIdentity(snapshot.elementIdentity),
      elementRole(snapshot.role),
      element(snapshot.element),
      fieldVersion(static_cast<std::int64_t>(snapshot.versions.text)),
      versions(snapshot.versions),
      currentSnapshotHash(snapshot.textDigest.isEmpty() ? sha256(snapshot.text) : snapshot.textDigest),
      sourceText(snapshot.text),
      sourceTextBaseUTF16Offset(snapshot.textBaseUTF16Offset),
      documentUTF16Length(snapshot.documentUTF16Length),
      createdAt(createdAt),
      selectedRangeUTF16(snapshot.selectedRange),
      visibleRangeUTF16(snapshot.visibleRange),
      fieldFrame(snapshot.frame),
      visibleContainerFrame(snapshot.visibleContainerFrame),
      analysisSegment(segment.text),
      segmentBaseUTF16Offset(segment.baseOffset),
      analysisContextBefore(segment.contextBefore),
      analysisContextAfter(segment.contextAfter),
      geometryCapability(snapshot.supportsRangeBounds ? GeometryCapability::precise : GeometryCapability::fieldOnly),
      canSetSelectedRange(snapshot.canSetSelectedRange),
      mutationCapabilities(snapshot.mutationCapabilities),
      diagnosticContext(snapshot.diagnosticContext),
      lastActivityAt(createdAt) {}

void FieldSession::replaceAnalyzedCorrections(const QList<Correction> &corrections) {
    assertMainThread();
    const qint64 spanStart = segmentBaseUTF16Offset;
    const qint64 spanEnd = spanStart + analysisSegment.size();
    // With a span of [100, 120), a correction at 119 of length 3 goes, while one at 95 of length 5
    // ends at 100 and stays.
    retainedCorrections.removeIf([&](const Correction &correction) {
        const qint64 location = correction.rangeUTF16.location;
        const qint64 end = location + correction.rangeUTF16.length;
        return location < spanEnd && spanStart < end;
    });
    aiCorrections = corrections;
}

const std::vector<UTF16Range> &FieldSession::listMarkerRanges() {
    assertMainThread();
    // Tests the optional, not the vector, so a text without markers is also matched just once.
    if (!m_listMarkerRanges) {
        m_listMarkerRanges = ListSafeEditPolicy::listMarkerRanges(sourceText);
    }
    return *m_listMarkerRanges;
}

const LineIndex &FieldSession::lineIndex() {
    assertMainThread();
    if (!m_lineIndex) {
        m_lineIndex.emplace(sourceText);
    }
    return *m_lineIndex;
}

} // namespace dz
