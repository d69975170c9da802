// The working record of one session on one field: the snapshot it started from, the segment
// being checked, the corrections found and presented, the check's phase and timings. Created
// by the field session coordinator and shared by reference (std::shared_ptr) with the
// overlays, dictation, the review panels and the composition root, all on the main thread.
//
//   auto session = std::make_shared<FieldSession>(snapshot, segment, clock.wallTime());
//   session->replaceAnalyzedCorrections(corrections);     // already in document coordinates
//   const auto &markers = session->listMarkerRanges();    // matched once per session
//
// Constant members never change after creation (a session never changes field or source
// text); only the coordinator (and, for the two frames, the overlay presenter) changes the
// others. Every offset counts UTF-16 units of the field's whole document, except the list-marker
// ranges, which count within sourceText. Main thread only.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Generated/Correction.h"
#include "DazEvizaCore/Text/LineRange.h"
#include "DazEvizaCore/Text/TextSegmenter.h"
#include "Models/FieldModel.h"

#include <QList>
#include <QUuid>

#include <optional>
#include <vector>

namespace dz {

class FieldSession {
public:
    FieldSession(const FocusedFieldSnapshot &snapshot, const TextSegment &segment, WallTime createdAt);
    FieldSession(const FieldSession &) = delete;
    FieldSession &operator=(const FieldSession &) = delete;

    const QUuid id;
    QUuid checkID;
    const std::int32_t processID;
    const QString bundleIdentifier;
    const AppCompatibility compatibility;
    const FieldHandle fieldHandle;
    const std::int64_t elementIdentity;
    const QString elementRole;
    const AXElement element;
    std::int64_t fieldVersion;
    FieldVersions versions;
    QString currentSnapshotHash;
    const QString sourceText;
    const qsizetype sourceTextBaseUTF16Offset;
    const qsizetype documentUTF16Length;
    const WallTime createdAt;
    UTF16Range selectedRangeUTF16;
    UTF16Range visibleRangeUTF16;
    std::optional<QRectF> fieldFrame;
    std::optional<QRectF> visibleContainerFrame;
    QString analysisSegment;
    qsizetype segmentBaseUTF16Offset;
    QString analysisContextBefore;
    QString analysisContextAfter;
    QList<Correction> retainedCorrections;
    QList<Correction> aiCorrections;
    QList<Correction> mergedCorrections;
    std::optional<QString> checkedText;
    qsizetype withheldCorrectionCount = 0;
    AnalysisPhase analysis = AnalysisPhase::waiting();
    // Checks in a row that could not reach the service; sets how soon the next one tries again.
    int unreachableRetries = 0;
    std::optional<QString> applicationErrorMessage;
    bool correctionCacheHit = false;
    std::optional<qint64> aiRequestStartLatencyMs;
    std::optional<qint64> aiTotalLatencyMs;
    std::optional<qint64> correctionsReadyLatencyMs;
    GeometryCapability geometryCapability;
    const bool canSetSelectedRange;
    MutationCapabilities mutationCapabilities;
    const FieldDiagnosticContext diagnosticContext;
    WallTime lastActivityAt;
    // The clock's monotonic reading when the session was created (the creator sets it): spans
    // from the creation, such as the interval between two edits, are measured on it, since the
    // wall date can jump.
    Duration createdAtMonotonic{};

    // Drops the retained corrections that overlap the analysed span [segmentBaseUTF16Offset,
    // + length of analysisSegment) and takes `corrections` as the session's latest answer. A
    // retained correction touching the span's ends stays; an empty one stays unless it lies
    // strictly inside.
    void replaceAnalyzedCorrections(const QList<Correction> &corrections);

    // The list markers of sourceText (in its own UTF-16 units), matched on first use.
    [[nodiscard]] const std::vector<UTF16Range> &listMarkerRanges();
    // Whether the cache is filled (for tests of the once-per-session rule).
    [[nodiscard]] bool hasCachedListMarkerRanges() const { return m_listMarkerRanges.has_value(); }
    // The line starts of sourceText, found on first use: every refresh asks for the line of
    // each correction, and a long line would otherwise be walked once per correction.
    [[nodiscard]] const LineIndex &lineIndex();

private:
    std::optional<std::vector<UTF16Range>> m_listMarkerRanges;
    std::optional<LineIndex> m_lineIndex;
};

} // namespace dz
