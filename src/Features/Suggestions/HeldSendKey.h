// The send key the send guard held back, as the review card sees it: typed again after "send
// anyway" or a "fix & send" that landed, dropped on every other way out of the notice.
//
//   HotkeyHeldSendKey held(hotkeys);                 // the keyboard layer's key
//   controller deps: .heldSendKey = held
//   held.post();                                     // only into the field it was held for
//
// The keyboard layer keeps the key and decides whether a post still reaches the field it was
// held for (the user may have clicked elsewhere since); the card only says post or discard.
// Main thread only.
#pragma once

#include "Core/Hotkeys/HotkeyManager.h"

namespace dz {

class HeldSendKey {
public:
    virtual ~HeldSendKey() = default;
    // Types the held key again when the field it was held for still has the focus; else drops it.
    virtual void post() = 0;
    virtual void discard() = 0;
};

// While the keyboard layer is not composed into the run nothing holds a send key back: there is
// nothing to type again or to drop.
class NoHeldSendKey final : public HeldSendKey {
public:
    void post() override {}
    void discard() override {}
};

class HotkeyHeldSendKey final : public HeldSendKey {
public:
    explicit HotkeyHeldSendKey(HotkeyManager &hotkeys) : m_hotkeys(hotkeys) {}
    void post() override { m_hotkeys.postHeldSendKey(); }
    void discard() override { m_hotkeys.discardHeldSendKey(); }

private:
    HotkeyManager &m_hotkeys;
};

} // namespace dz
