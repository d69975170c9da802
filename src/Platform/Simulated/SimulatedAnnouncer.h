// The simulated desktop's screen reader: every line the system asks to speak is recorded, in
// order and unchanged, for tests and the headless demo to read back.
//
//   SimulatedAnnouncer announcer;
//   announcer.announce(u"Fixed 1 typo"_s);
//   QCOMPARE(announcer.announcements(), QStringList{u"Fixed 1 typo"_s});
//
// Main thread only, as the interface says.
#pragma once

#include "Platform/Announcer.h"

#include <QStringList>

namespace dz {

class SimulatedAnnouncer final : public Announcer {
public:
    void announce(const QString &text) override { m_announcements.append(text); }

    [[nodiscard]] const QStringList &announcements() const { return m_announcements; }
    void clear() { m_announcements.clear(); }

private:
    QStringList m_announcements;
};

} // namespace dz
