// The fixed keyboard shortcuts as key caps, the one table for every place that shows them: the
// three global shortcuts and the review card's keys, each with the caps of the original design
// (⌥⌘, ⌃⌥) and the keys that press it on this desktop. At the X11 edge Control stands for
// Command, Alt for Option and Super for Control (X11KeyTables.h), so "⌥⌘." is Ctrl+Alt+. here
// and the card's "⌃⌥⏎" is Super+Alt+Return.
//
//   for (const ShortcutCaps &caps : shortcutCaps()) row(caps.linuxKeys);
//
// Plain values; the one localised cap ("Hold Alt") is translated on every call.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace dz {

enum class ShortcutAction { review, rewrite, togglePause, fix, skip, nextPrevious, explain };
enum class ShortcutGroup { global, card };

struct ShortcutCaps {
    ShortcutAction action = ShortcutAction::review;
    ShortcutGroup group = ShortcutGroup::global;
    // As the original design draws them.
    QStringList symbols;
    // The keys that work on this desktop, in the order a Linux user reads them.
    QStringList linuxKeys;
};

// The seven shortcuts: the three global ones, then the card's, in display order.
[[nodiscard]] QList<ShortcutCaps> shortcutCaps();

} // namespace dz
