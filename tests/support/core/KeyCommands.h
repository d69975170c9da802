// Commands as their textual forms, so a test compares what was performed as a readable list.
#pragma once

#include "Core/Hotkeys/KeyCommand.h"

#include <QList>
#include <QStringList>

namespace dz::test {

inline QStringList descriptions(const QList<KeyCommand> &commands) {
    QStringList result;
    for (const KeyCommand &command : commands) {
        result.append(command.description());
    }
    return result;
}

} // namespace dz::test
