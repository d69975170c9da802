/*
 * Folds the change signals of several sources into one deferred signal. The constructor and
 * followCard() connect every source to inputChanged(), which starts a zero timer unless one is
 * already waiting. Three changes in one turn therefore give a single changed().
 */
#include "App/RoutingContextSignal.h"

#include "App/AppStore.h"
#include "App/ApplicationMonitor.h"
#include "Core/Persistence/PreferencesStore.h"
#include "Features/Suggestions/SuggestionPanelController.h"

#include <QTimer>

namespace dz {

RoutingContextSignal::RoutingContextSignal(AppStore &store, PreferencesStore &preferences,
                                           ApplicationMonitor &applications, QObject *parent)
    : QObject(parent) {
    for (auto signal : {&AppStore::stateChanged, &AppStore::correctionsChanged,
                        &AppStore::correctionApplicationUnavailableReasonChanged, &AppStore::applicationInProgressChanged,
                        &AppStore::keyTapActiveChanged, &AppStore::isPausedChanged, &AppStore::selectedCorrectionIndexChanged}) {
        connect(&store, signal, this, &RoutingContextSignal::inputChanged);
    }
    connect(&preferences, &PreferencesStore::sendGuardEnabledChanged, this, &RoutingContextSignal::inputChanged);
    connect(&preferences, &PreferencesStore::applicationPreferencesChanged, this, &RoutingContextSignal::inputChanged);
    connect(&applications, &ApplicationMonitor::activeApplicationChanged, this, &RoutingContextSignal::inputChanged);
}

// Following the same card twice would only double the connections; the waiting flag still folds
// them into one emission.
void RoutingContextSignal::followCard(SuggestionPanelController &card) {
    for (auto signal : {&SuggestionPanelController::promptChanged, &SuggestionPanelController::reviewChanged,
                        &SuggestionPanelController::outcomeChanged}) {
        connect(&card, signal, this, &RoutingContextSignal::inputChanged);
    }
}

void RoutingContextSignal::inputChanged() {
    if (m_scheduled) {
        return;
    }
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the emission, so an input that changes while the receivers run schedules
        // a turn of its own instead of being lost.
        m_scheduled = false;
        Q_EMIT changed();
    });
}

} // namespace dz
