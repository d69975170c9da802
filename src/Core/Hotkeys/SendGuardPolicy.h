// The send guard's rules: what the routing needs to know about the field's send key and open
// issues, what is asked right before the key is held, when a completion list is presumed open,
// and the notice's headline.
//
//   SendGuardPolicy::completesToken(u"Thanks @ann"_s, 11);   // true: a mention is being typed
//   SendGuardPolicy::peekMessage(3);                          // "3 typos before you send"
//
// Pure; any thread (peekMessage reads the installed translations).
#pragma once

#include "Core/Hotkeys/KeyStroke.h"

#include <QSet>
#include <QString>

#include <optional>

namespace dz {

struct SendGuardPolicy {
    SendGuardPolicy() = delete;

    struct Input {
        bool isEnabled = false;             // the user's switch (an input exists only while it is on)
        std::optional<KeyStroke> sendKey;   // absent: the application has no guarded send key
        int openIssueCount = 0;
        bool canApply = false;              // the corrections can be applied now
        bool isFieldFrontmost = false;      // the front application is the field's
        friend bool operator==(const Input &, const Input &) = default;
    };

    struct Focus {
        bool isGuardedFieldFocused = false; // the session's field is still focused system-wide
        bool isComposing = false;           // an input method could commit marked text with the key
        bool isCompletionOpen = false;      // the word before the caret opens a completion list
        friend bool operator==(const Focus &, const Focus &) = default;
    };

    // "@", "#", ":" and "/": mention, channel, emoji and slash-command completion.
    [[nodiscard]] static const QSet<QString> &completionTriggers();

    // Whether the word before `caret` (a UTF-16 offset, clamped to the text) starts with a
    // completion trigger; a slash counts only when its word is the whole text around blanks.
    // False for a caret at 0 or one that would cut a composed character.
    [[nodiscard]] static bool completesToken(const QString &text, qsizetype caret);

    // The notice's headline for the number of open issues.
    [[nodiscard]] static QString peekMessage(int issueCount);
};

} // namespace dz
