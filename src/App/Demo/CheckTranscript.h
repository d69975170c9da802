// What `dazeviza --transcript` prints while it runs: one line per list of corrections the
// checks bring (with the application they were found in) and per change of the assistant's
// state, with the time since the transcript began. Until the overlays show them, these lines
// are how `scripts/run` on a desktop shows what the checks find.
//
//   +12.41 s 2 corrections in gedit: recieve → receive, teh → the
//   +15.02 s no corrections in gedit
//
//   dz::CheckTranscript transcript(runtime, [](const QString &line) { ... });   // before start()
//
// Main thread; the lines come from the app store's changes, never from what was asked for.
#pragma once

#include "App/AppRuntime.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace dz {

// "recieve → receive, teh → the"
[[nodiscard]] QString describeCorrections(const QList<Correction> &corrections);

class CheckTranscript final : public QObject {
    Q_OBJECT

public:
    using Print = std::function<void(const QString &line)>;

    CheckTranscript(AppRuntime &runtime, Print print, QObject *parent = nullptr);

    // The name the lines give the application of the current field: the desktop's name for it,
    // else its identifier, else its process number.
    [[nodiscard]] QString applicationName() const;

private:
    void say(const QString &text);

    AppRuntime &m_runtime;
    Print m_print;
    Duration m_startedAt{};
    std::optional<QString> m_lastCorrections;
    std::optional<QString> m_lastState;
};

} // namespace dz
