// An overlay presenter that draws nothing: it keeps the suspension as the drawing presenter
// does, treats every field as on screen, and writes down what it was asked to show and hide,
// so tests (and the headless run) can see what the user would have seen.
//
//   HeadlessOverlayPresenter presenter;
//   coordinator.start(); ... type ...
//   QCOMPARE(presenter.lastPresentation->status, dz::OverlayBadgeStatus::fixes(1));
//   QCOMPARE(presenter.hideReasons(), QStringList{u"dazeviza_became_active"_s});
//
// Contract: as OverlayPresenting, with the drawing done at once inside present(): a session that
// isCurrent() refuses is dropped, a drawn presentation clears fieldOffScreen, and scrolling
// draws the badge without underlines. The record keeps the last eventLimit events (a long
// headless run would otherwise grow it for ever); the count of presentations covers all of
// them. Main thread only.
#pragma once

#include "Core/Overlays/OverlayPresenting.h"

#include <QStringList>

#include <optional>
#include <vector>

namespace dz {

class HeadlessOverlayPresenter final : public OverlayPresenting {
public:
    struct Presentation {
        std::shared_ptr<FieldSession> session;
        QList<Correction> corrections;
        OverlayBadgeStatus status;
        bool showsUnderlines = true;
    };

    // One thing that happened at the field, in order.
    struct Event {
        enum class Kind { presented, hidden, underlinesHidden };
        Kind kind = Kind::presented;
        QString reason;                 // hidden, underlinesHidden
        bool stoppingDictation = false; // hidden
        std::optional<Presentation> presentation; // presented
    };

    void present(const std::shared_ptr<FieldSession> &session, const QList<Correction> &corrections,
                 const OverlayBadgeStatus &status) override;
    void hide(const QString &reason, bool stoppingDictation) override;
    void suspend(OverlaySuspension reason, const QString &hideReason) override;

    // The last presentation drawn (kept after a hide, for inspection).
    std::optional<Presentation> lastPresentation;
    static constexpr std::size_t eventLimit = 256;
    // The last eventLimit things drawn and hidden, oldest first.
    std::vector<Event> events;
    // Whether the badge and the underlines are on screen now.
    bool isShowing = false;
    bool showsUnderlines = false;

    // The number of presentations drawn (since the last clearEvents()).
    [[nodiscard]] std::size_t presentationCount() const { return m_presentations; }
    // The reasons of the hides of everything among the kept events, in order (not the
    // underline-only hides).
    [[nodiscard]] QStringList hideReasons() const;
    // Forgets the events (not the suspension, not what is on screen).
    void clearEvents();

private:
    void keep(Event event);

    std::size_t m_presentations = 0;
};

} // namespace dz
