// One signal for "the key routing context may have changed": every input of the context (the
// app state, the pause, the key tap, the send guard's switch and the applications where checking
// is off, the front application, the review card's visibility, review and notice) funnels into
// `changed`, emitted once in the next event-loop turn however many inputs changed meanwhile. The
// hotkey manager re-arms the strokes it holds on it, so ordinary typing is never held.
//
//   RoutingContextSignal signal(store, preferences, applications);
//   connect(&signal, &RoutingContextSignal::changed, &hotkeys, &HotkeyManager::contextChanged);
//   signal.followCard(reviewCard);     // once the card exists
//
// Main thread only; the sources may go before the signal (their connections go with them).
#pragma once

#include <QObject>

namespace dz {

class AppStore;
class ApplicationMonitor;
class PreferencesStore;
class SuggestionPanelController;

class RoutingContextSignal final : public QObject {
    Q_OBJECT
public:
    RoutingContextSignal(AppStore &store, PreferencesStore &preferences, ApplicationMonitor &applications,
                         QObject *parent = nullptr);

    void followCard(SuggestionPanelController &card);

public Q_SLOTS:
    // An input changed: `changed` follows in the next turn.
    void inputChanged();

Q_SIGNALS:
    void changed();

private:
    bool m_scheduled = false;
};

} // namespace dz
