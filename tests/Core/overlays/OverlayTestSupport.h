// A field session and the platform pieces the overlay windows need, on the offscreen platform:
// the simulated displays (one 1920 × 1080 display unless a test sets others), the simulated
// pointer, a light appearance, the manual clock and a recorded log.
#pragma once

#include "Core/Accessibility/FieldOverlayGeometry.h"
#include "Core/Overlays/OverlayCoordinator.h"
#include "Core/Overlays/OverlayWindows.h"
#include "Models/FieldSession.h"
#include "Platform/Simulated/SimulatedAppearance.h"
#include "Platform/Simulated/SimulatedInputMonitor.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "support/LogRecorder.h"

#include <QCoreApplication>

namespace dz::test {

// The snapshot and the text segment are built from the same string, the segment starting at offset
// 0, so an offset into the text is also an offset into the whole document. Lengths come from
// QString::size(), which counts UTF-16 units.
inline std::shared_ptr<FieldSession> overlaySession(const QString &text = QStringLiteral("I will recieve teh parcel"),
                                                    WallTime createdAt = WallTime{}) {
    FocusedFieldSnapshot snapshot;
    snapshot.processID = 4242;
    snapshot.bundleIdentifier = QStringLiteral("org.example.editor");
    snapshot.role = QStringLiteral("AXTextArea");
    snapshot.elementIdentity = 7;
    snapshot.fieldHandle = {4242, 3, 7, QStringLiteral("AXTextArea"), QString(), std::nullopt};
    snapshot.text = text;
    snapshot.documentUTF16Length = text.size();
    return std::make_shared<FieldSession>(snapshot, TextSegment{text, 0, {}, {}}, createdAt);
}

// The range's length is taken from the original word, so a caller has to get only the location
// right: in the default text "recieve" starts at 7 and "teh" at 15.
inline Correction overlayCorrection(const QString &id, qint64 location, const QString &original,
                                    const QString &replacement) {
    Correction c;
    c.id = id;
    c.rangeUTF16 = {location, qint64(original.size())};
    c.original = original;
    c.replacement = replacement;
    c.category = CorrectionCategory::spelling;
    return c;
}

// The clock is declared before the input monitor and the log because both are built from it, and
// members are initialised in declaration order.
struct OverlayFixture {
    ManualClock clock;
    SimulatedScreenGeometry screens;
    SimulatedInputMonitor input{clock};
    SimulatedAppearance appearance;
    LogRecorder log{clock};
    std::shared_ptr<FieldSession> session = overlaySession();
    // "recieve" and "teh" in the field (100, 200, 400, 100) of the accessibility space.
    QList<Correction> corrections{overlayCorrection(QStringLiteral("c1"), 7, QStringLiteral("recieve"),
                                                    QStringLiteral("receive")),
                                  overlayCorrection(QStringLiteral("c2"), 15, QStringLiteral("teh"),
                                                    QStringLiteral("the"))};

    // Each call returns a fresh copy, so a test can change one frame and present again without
    // touching the original. The visible container frame stays unset here; tests about scrolling
    // or clipping set it themselves.
    [[nodiscard]] FieldOverlayGeometry geometry() const {
        FieldOverlayGeometry g;
        g.fieldFrame = QRectF(100, 200, 400, 100);
        g.textEndFrame = QRectF(300, 220, 2, 18);
        g.correctionFrames.insert(QStringLiteral("c1"), QRectF(150, 220, 56, 18));
        g.correctionFrames.insert(QStringLiteral("c2"), QRectF(212, 220, 24, 18));
        return g;
    }

    // The coordinator works on the fixture's own screens, input, clock and log, which is how a
    // test drives and observes it. The fixture must outlive it: declare the fixture first.
    std::unique_ptr<OverlayCoordinator> makeCoordinator() {
        return std::make_unique<OverlayCoordinator>(
            OverlayCoordinator::Dependencies{screens, input, &appearance, clock, log.log, nullptr});
    }
};

} // namespace dz::test
