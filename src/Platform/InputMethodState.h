// Whether the keyboard's input method is composing: an input source that turns keys into text
// of its own (a kana or pinyin mode) may hold marked text that the next Return commits, so that
// key is the input method's and not the application's.
//
//   if (inputMethod.isComposingInputSource()) return passTheKey();
//
// Contract: main thread; answers within 50 ms. A keyboard layout, or the Roman mode of an input
// method, is not composing; an input method that cannot be asked counts as not composing.
#pragma once

namespace dz {

class InputMethodState {
public:
    virtual ~InputMethodState() = default;
    [[nodiscard]] virtual bool isComposingInputSource() = 0;
};

// For a desktop without input methods: never composing.
class NoInputMethodState final : public InputMethodState {
public:
    bool isComposingInputSource() override { return false; }
};

} // namespace dz
