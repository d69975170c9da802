/*
 * Keeps the current and the previous week's recaps ready for a window and for two share buttons.
 * Journal signals and the window coming on screen both lead to rebuild, which refreshes the two
 * recaps, hands them to the share models and then emits changed. The card texts are not stored:
 * card composes them from the recaps each time the properties are read.
 */
#include "Features/Share/WrappedViewModel.h"

#include "Features/Common/LocaleFormats.h"
#include "Features/Share/WrappedCopy.h"

#include <QVariantList>

namespace dz {

WrappedViewModel::WrappedViewModel(FixJournalStore &journal, std::shared_ptr<DiagnosticLogStore> log, const Clock &clock,
                                   const ShareCardRenderer &renderer, ShareButtonModel::Services services, Context context,
                                   QObject *parent)
    : QObject(parent), m_journal(journal), m_log(log), m_clock(clock), m_context(std::move(context)),
      m_currentShare(renderer, log, clock, services), m_previousShare(renderer, log, clock, services) {
    // Either signal reruns the whole rebuild; the direct call below fills the recaps before the
    // constructor returns, so no reader sees default ones.
    connect(&journal, &FixJournalStore::entriesChanged, this, &WrappedViewModel::rebuild);
    connect(&journal, &FixJournalStore::keptStreakChanged, this, &WrappedViewModel::rebuild);
    rebuild();
}

Calendar WrappedViewModel::calendar() const {
    return m_context.calendar ? m_context.calendar() : Calendar::current();
}

QLocale WrappedViewModel::locale() const {
    return m_context.locale ? m_context.locale() : QLocale();
}

void WrappedViewModel::rebuild() {
    // One reading of the clock serves both weeks, so a week boundary passing midway cannot make
    // them disagree. The share models are updated before changed is emitted, so its listeners find
    // them in step with the recaps.
    const WallTime now = m_clock.wallTime();
    const Calendar cal = calendar();
    m_current = m_journal.wrapped(ZezizWrapped::currentWeek(now, cal), now);
    m_previous = m_journal.wrapped(ZezizWrapped::previousWeek(now, cal), now);
    m_currentShare.setContent(ShareCardContent::wrapped(m_current));
    m_previousShare.setContent(ShareCardContent::wrapped(m_previous));
    Q_EMIT changed();
}

QString WrappedViewModel::headerPose() const {
    return m_current.streakDays >= 7 ? QStringLiteral("shades") : QStringLiteral("celebrate");
}

QVariantMap WrappedViewModel::card(const QString &title, const ZezizWrapped &wrapped) const {
    const QLocale where = locale();
    const Calendar cal = calendar();
    QVariantList facts;
    // Every fact is listed here, while the share card stops at ShareCard::cardFacts.
    for (const WrappedCopy::Fact &fact : WrappedCopy::facts(wrapped, cal, where)) {
        facts.append(QVariantMap{{QStringLiteral("symbol"), fact.symbol}, {QStringLiteral("text"), fact.text}});
    }
    const QString emptyLine = wrapped.total == 0
        ? tr("Nothing yet. Zeziz’s hungry!")
        : tr("Fixes this week were whole sentences, no single words to brag about.");
    return {{QStringLiteral("title"), title},
            {QStringLiteral("total"), wrapped.total},
            {QStringLiteral("number"), groupedInteger(wrapped.total, where)},
            {QStringLiteral("eaten"), ShareCard::eaten(wrapped.total)},
            {QStringLiteral("range"), WrappedCopy::range(wrapped.week, cal, where)},
            {QStringLiteral("facts"), facts},
            {QStringLiteral("emptyLine"), facts.isEmpty() ? emptyLine : QString()},
            {QStringLiteral("showsShare"), wrapped.total >= 1}};
}

void WrappedViewModel::setOnScreen(bool onScreen) {
    if (onScreen == m_onScreen) {
        return;
    }
    // Stored before the signal so that listeners read the new value. A repeated value was already
    // turned away, so one showing is logged once.
    m_onScreen = onScreen;
    Q_EMIT onScreenChanged();
    if (!onScreen) {
        return;
    }
    // Coming on screen chooses the weeks anew (the window may have stayed hidden over a week's end).
    rebuild();
    if (m_log) {
        // Recorded after the rebuild, so the totals are those just computed; the fields hold
        // counts only, none of the typed words.
        m_log->record(DiagnosticLogLevel::info, ShareButtonModel::subsystem, QStringLiteral("wrapped.viewed"), std::nullopt,
                      std::nullopt, std::nullopt,
                      {{QStringLiteral("currentTotal"), QString::number(m_current.total)},
                       {QStringLiteral("previousTotal"), QString::number(m_previous.total)},
                       {QStringLiteral("streakDays"), QString::number(m_current.streakDays)},
                       {QStringLiteral("journalEntryCount"), QString::number(m_journal.entries().size())}});
    }
}

} // namespace dz
