// What the kit's QML objects need from the running application: the desktop's appearance, the
// clock that times the mascot's reactions, and the random choice of a reaction. The composition
// root (or a test) installs one per QML engine; objects made by that engine find it through
// their engine, so nothing global stands between a test and its own appearance and clock.
//
//   dz::ZuvEnvironment environment(platform.appearance.get(), clock);
//   dz::setUpZuvEngine(engine, &environment);      // before any kit component is created
//
// An engine without one (a tool loading a single view) gets light, motion on and the system
// clock.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/Appearance.h"
#include "Platform/WebAuthenticationSession.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QLocale;
class QQmlEngine;

namespace dz {

class ZuvEnvironment : public QObject {
    Q_OBJECT
public:
    // Picks an index in [0, count); count is never 0.
    using Chooser = std::function<int(int count)>;

    ZuvEnvironment(Appearance *appearance, Clock &clock, QObject *parent = nullptr);

    [[nodiscard]] Appearance *appearance() const { return m_appearance; }
    [[nodiscard]] Clock &clock() const { return m_clock; }
    [[nodiscard]] int choose(int count) const;
    void setChooser(Chooser chooser) { m_chooser = std::move(chooser); }
    // The browser sign-in's wait for its callback, which every sign-in view's runner shares;
    // without one the sign-in buttons start nothing.
    [[nodiscard]] WebAuthenticationSession *webAuthenticationSession() const { return m_webAuthenticationSession; }
    void setWebAuthenticationSession(WebAuthenticationSession *session) { m_webAuthenticationSession = session; }

    // The environment of the engine that made `object` (or the default one).
    static ZuvEnvironment *of(const QObject *object);
    static ZuvEnvironment *ofEngine(const QQmlEngine &engine);

private:
    QPointer<Appearance> m_appearance;
    Clock &m_clock;
    Chooser m_chooser;
    QPointer<WebAuthenticationSession> m_webAuthenticationSession;
};

// Installs the kit's catalogue ("dazeviza_ui") for `locale` into the application; English, the
// source language, needs none. Whether a catalogue was found.
bool installZuvTranslations(const QLocale &locale);

// Registers the kit's QML module, adds its import path and installs `environment` (which must
// outlive the engine's objects).
void setUpZuvEngine(QQmlEngine &engine, ZuvEnvironment *environment);

} // namespace dz
