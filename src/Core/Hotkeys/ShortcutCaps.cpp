/*
 * Builds the display table of shortcuts anew on each call, pairing the symbol caps with the key
 * names for this desktop. The rows are only drawn: the strokes that act come from ShortcutKeys and
 * KeyRouter, so a changed shortcut has to be changed there as well.
 */
#include "Core/Hotkeys/ShortcutCaps.h"

#include <QCoreApplication>

using namespace Qt::Literals::StringLiterals;

namespace dz {

QList<ShortcutCaps> shortcutCaps() {
    const QString ctrl = u"Ctrl"_s;
    const QString alt = u"Alt"_s;
    const QString super = u"Super"_s;
    // Next and previous share a row, so their two arrows are alternatives, not keys pressed
    // together. Explain has no command in KeyRouter.
    return {
        {ShortcutAction::review, ShortcutGroup::global, {u"⌥"_s, u"⌘"_s, u"."_s}, {ctrl, alt, u"."_s}},
        {ShortcutAction::rewrite, ShortcutGroup::global, {u"⌥"_s, u"⌘"_s, u"R"_s}, {ctrl, alt, u"R"_s}},
        {ShortcutAction::togglePause, ShortcutGroup::global, {u"⌥"_s, u"⌘"_s, u"P"_s}, {ctrl, alt, u"P"_s}},
        {ShortcutAction::fix, ShortcutGroup::card, {u"⌃"_s, u"⌥"_s, u"⏎"_s}, {super, alt, u"⏎"_s}},
        {ShortcutAction::skip, ShortcutGroup::card, {u"⌃"_s, u"⌥"_s, u"⌫"_s}, {super, alt, u"⌫"_s}},
        {ShortcutAction::nextPrevious, ShortcutGroup::card, {u"⌃"_s, u"⌥"_s, u"→"_s, u"←"_s},
         {super, alt, u"→"_s, u"←"_s}},
        {ShortcutAction::explain, ShortcutGroup::card,
         //: Keycap: hold the Option key
         {QCoreApplication::translate("ShortcutCaps", "Hold ⌥")},
         //: Keycap: hold the Alt key
         {QCoreApplication::translate("ShortcutCaps", "Hold Alt")}},
    };
}

} // namespace dz
