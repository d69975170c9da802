// The weekly recap window's rules: this week so far and last week from the journal, rebuilt on
// every change of it, each as the texts of its card and a Share button; "wrapped.viewed"
// (subsystem "share") each time the window comes on screen, not on rebuilds.
//
//   WrappedViewModel recap(journal, log, clock, renderer, services);
//   recap.setOnScreen(true);            // "wrapped.viewed" with both totals
//
// Main thread only; the journal, the clock and the renderer must outlive the model.
#pragma once

#include "Core/Persistence/FixJournalStore.h"
#include "Features/Share/ShareButtonModel.h"

#include <QLocale>
#include <QObject>
#include <QVariantMap>

namespace dz {

class WrappedViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantMap current READ current NOTIFY changed)
    Q_PROPERTY(QVariantMap previous READ previous NOTIFY changed)
    Q_PROPERTY(QString headerPose READ headerPose NOTIFY changed)
    Q_PROPERTY(bool onScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
    Q_PROPERTY(dz::ShareButtonModel *currentShare READ currentShare CONSTANT)
    Q_PROPERTY(dz::ShareButtonModel *previousShare READ previousShare CONSTANT)
public:
    struct Context {
        std::function<Calendar()> calendar; // absent: Calendar::current()
        std::function<QLocale()> locale;    // absent: QLocale()
    };

    WrappedViewModel(FixJournalStore &journal, std::shared_ptr<DiagnosticLogStore> log, const Clock &clock,
                     const ShareCardRenderer &renderer, ShareButtonModel::Services services, Context context = {},
                     QObject *parent = nullptr);

    [[nodiscard]] const ZezizWrapped &currentRecap() const { return m_current; }
    [[nodiscard]] const ZezizWrapped &previousRecap() const { return m_previous; }
    // A card's texts: "title", "total", "number", "eaten", "range", "facts" ({symbol, text}),
    // "emptyLine" (when there are no facts) and "showsShare".
    [[nodiscard]] QVariantMap current() const { return card(tr("This week so far"), m_current); }
    [[nodiscard]] QVariantMap previous() const { return card(tr("Last week"), m_previous); }
    [[nodiscard]] QString headerPose() const;
    [[nodiscard]] ShareButtonModel *currentShare() { return &m_currentShare; }
    [[nodiscard]] ShareButtonModel *previousShare() { return &m_previousShare; }

    [[nodiscard]] bool onScreen() const { return m_onScreen; }
    void setOnScreen(bool onScreen);
    // Chooses both weeks again from the clock and rebuilds both recaps.
    Q_INVOKABLE void rebuild();

Q_SIGNALS:
    void changed();
    void onScreenChanged();

private:
    [[nodiscard]] QVariantMap card(const QString &title, const ZezizWrapped &wrapped) const;
    [[nodiscard]] Calendar calendar() const;
    [[nodiscard]] QLocale locale() const;

    FixJournalStore &m_journal;
    std::shared_ptr<DiagnosticLogStore> m_log;
    const Clock &m_clock;
    Context m_context;
    ShareButtonModel m_currentShare;
    ShareButtonModel m_previousShare;
    ZezizWrapped m_current;
    ZezizWrapped m_previous;
    bool m_onScreen = false;
};

} // namespace dz
