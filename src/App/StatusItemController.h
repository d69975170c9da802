// What the status item shows and what its clicks ask for. The image follows the pause, serious
// mode, the updater's versions, whether an account is signed in and the Accessibility trust; it
// is worked out again at most once per event-loop turn however many of those changed, and handed
// to the item only when it differs from the one shown. The clicks' coordinates come from another
// process: they are clamped into a display's work area before anything is placed there.
//
//   dz::StatusItemController status(item, sources);
//   connect(&subscription, &SubscriptionStore::accountChanged, &status, &StatusItemController::scheduleEvaluation);
//   connect(&status, &StatusItemController::activated, &menuWindow, &MenuBarWindow::openAt);
//
// Without a host for the item "status_item.unavailable" is logged once for the run.
#pragma once

#include "App/AppStore.h"
#include "App/AppUpdater.h"
#include "Core/Persistence/PreferencesStore.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Platform/ScreenGeometry.h"
#include "Platform/StatusItem.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace dz {

class StatusItemController final : public QObject {
    Q_OBJECT
public:
    static inline const QString title = QStringLiteral("DazEviza");

    struct Sources {
        AppStore *store = nullptr;
        PreferencesStore *preferences = nullptr;
        // Absent: no update ever waits.
        QPointer<AppUpdater> updater;
        std::function<bool()> isTrusted;
        std::function<bool()> isSignedIn;
        std::shared_ptr<DiagnosticLogStore> diagnosticLog;
        // Absent: clicks are passed on unclamped.
        ScreenGeometry *screens = nullptr;
        std::optional<QImage> face;
    };

    struct Label {
        bool napping = false;
        bool needsAttention = false;
        bool serious = false;
        friend bool operator==(const Label &, const Label &) = default;
    };

    // A point clamped into a display's work area, with that work area (both native, y down).
    struct Placement {
        QPoint point;
        QRect workArea;
        friend bool operator==(const Placement &, const Placement &) = default;
    };

    // `item` and every source must outlive the controller. Shows the item and its first image.
    StatusItemController(StatusItem &item, Sources sources, QObject *parent = nullptr);

    // The dot shows while trust or the account is missing, else while an update waits.
    [[nodiscard]] static bool needsAttention(bool trusted, bool signedIn, bool pending, bool downloaded);
    // The display whose frame holds the point (else the nearest one) and the point moved into its
    // work area; without displays the point as it came.
    [[nodiscard]] static Placement placement(QPoint point, const std::vector<DisplayGeometry> &displays,
                                             double primaryLogicalHeight);
    // A display's work area in native pixels, y down.
    [[nodiscard]] static QRectF nativeWorkArea(const DisplayGeometry &display, double primaryLogicalHeight);

    // The label now, from the sources.
    [[nodiscard]] Label label() const;
    [[nodiscard]] const std::optional<Label> &shownLabel() const { return m_shown; }
    // How many images were handed to the item.
    [[nodiscard]] int pushCount() const { return m_pushCount; }

public Q_SLOTS:
    // Asks for an evaluation in a later turn; more asks in the same turn add nothing.
    void scheduleEvaluation();
    // Evaluates now and pushes the image when it differs from the one shown.
    void evaluate();

Q_SIGNALS:
    void activated(QPoint point, QRect workArea);
    void contextMenuRequested(QPoint point, QRect workArea);

private:
    [[nodiscard]] Placement place(int x, int y) const;
    void availabilityChanged();

    StatusItem &m_item;
    Sources m_sources;
    std::optional<Label> m_shown;
    bool m_scheduled = false;
    bool m_loggedUnavailable = false;
    int m_pushCount = 0;
};

} // namespace dz
