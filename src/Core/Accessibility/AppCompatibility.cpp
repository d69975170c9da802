// The per-application rules behind AppCompatibility (declared with the field model in
// Models/FieldModel.h): a few applications that need their own paste delivery, switches,
// placeholders or send key; the terminals, which are only reviewed; and the applications in
// which no field session runs at all.
#include "Models/FieldModel.h"

#include <QCoreApplication>
#include <QHash>

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

constexpr std::uint16_t returnKeyCode = 36;
// The key labelled D on the ANSI layout.
constexpr std::uint16_t dKeyCode = 2;

const QString kPromptIdentifier = u"prompt-textarea"_s;

struct Exception {
    bool isReviewOnly = false;
    PasteDelivery pasteDelivery = PasteDelivery::keyboardShortcut;
    QStringList activationAttributes;
    QStringList placeholders;
    std::optional<KeyStroke> sendKey;
};

const QHash<QString, Exception> &exceptions() {
    static const QHash<QString, Exception> table{
        {u"com.tinyspeck.slackmacgap"_s, {false, PasteDelivery::keyboardShortcut, {}, {}, KeyStroke{returnKeyCode, {}}}},
        {u"com.apple.MobileSMS"_s, {false, PasteDelivery::keyboardShortcut, {}, {}, KeyStroke{returnKeyCode, {}}}},
        {u"com.openai.chat"_s, {false, PasteDelivery::keyboardShortcut, {}, {}, KeyStroke{returnKeyCode, {}}}},
        {u"com.apple.mail"_s,
         {false, PasteDelivery::keyboardShortcut, {}, {},
          KeyStroke{dKeyCode, KeyModifiers::command() | KeyModifiers::shift()}}},
        {u"com.openai.codex"_s,
         {false, PasteDelivery::editMenu, {u"AXManualAccessibility"_s}, {u"Do anything"_s}, std::nullopt}},
        // The same applications on Linux, as the desktop names them (Flatpak ID, GTK application
        // ID or WM_CLASS class); the mail clients send with Ctrl+Return, which reads as
        // Command-Return.
        {u"com.slack.Slack"_s, {false, PasteDelivery::keyboardShortcut, {}, {}, KeyStroke{returnKeyCode, {}}}},
        {u"Slack"_s, {false, PasteDelivery::keyboardShortcut, {}, {}, KeyStroke{returnKeyCode, {}}}},
        {u"org.mozilla.Thunderbird"_s,
         {false, PasteDelivery::keyboardShortcut, {}, {}, KeyStroke{returnKeyCode, KeyModifiers::command()}}},
        {u"thunderbird"_s,
         {false, PasteDelivery::keyboardShortcut, {}, {}, KeyStroke{returnKeyCode, KeyModifiers::command()}}},
        // Debian's Thunderbird names its window class after its remoting name.
        {u"thunderbird-default"_s,
         {false, PasteDelivery::keyboardShortcut, {}, {}, KeyStroke{returnKeyCode, KeyModifiers::command()}}},
        {u"org.gnome.Evolution"_s,
         {false, PasteDelivery::keyboardShortcut, {}, {}, KeyStroke{returnKeyCode, KeyModifiers::command()}}},
    };
    return table;
}

const Exception *exception(const QString &bundleIdentifier) {
    const auto &table = exceptions();
    const auto it = table.constFind(bundleIdentifier);
    return it == table.cend() ? nullptr : &*it;
}

} // namespace

const QSet<QString> &AppCompatibility::terminalBundleIdentifiers() {
    static const QSet<QString> identifiers{
        u"com.apple.Terminal"_s,
        u"com.googlecode.iterm2"_s,
        u"dev.warp.Warp-Stable"_s,
        u"dev.warp.Warp-Preview"_s,
        u"dev.warp.Warp-Beta"_s,
        u"com.mitchellh.ghostty"_s,
        u"net.kovidgoyal.kitty"_s,
        u"io.alacritty"_s,
        u"org.alacritty"_s,
        u"com.github.wez.wezterm"_s,
        u"co.zeit.hyper"_s,
        u"org.tabby"_s,
        u"com.raphaelamorim.rio"_s,
        u"dev.commandline.waveterm"_s,
        u"com.termius-dmg.mac"_s,
        u"com.termius.mac"_s,
        u"com.panic.Prompt3"_s,
        u"com.vandyke.SecureCRT"_s,
    };
    return identifiers;
}

const QSet<QString> &AppCompatibility::excludedBundleIdentifiers() {
    static const QSet<QString> identifiers = [] {
        QSet<QString> all = terminalBundleIdentifiers();
        all.insert(u"com.apple.loginwindow"_s);
        return all;
    }();
    return identifiers;
}

AppCompatibility AppCompatibility::resolve(const QString &bundleIdentifier, TextEngine engine) {
    const Exception *entry = exception(bundleIdentifier);
    if (entry && entry->isReviewOnly) {
        return {bundleIdentifier, engine, true, entry->pasteDelivery};
    }
    return {bundleIdentifier, engine, terminalBundleIdentifiers().contains(bundleIdentifier),
            entry ? entry->pasteDelivery : PasteDelivery::keyboardShortcut};
}

QStringList AppCompatibility::activationAttributes(const QString &bundleIdentifier, AccessibilityHost host) {
    QStringList attributes;
    if (const Exception *entry = exception(bundleIdentifier)) {
        attributes = entry->activationAttributes;
    }
    if (const auto own = activationAttribute(host); own && !attributes.contains(*own)) {
        attributes.append(*own);
    }
    return attributes;
}

QStringList AppCompatibility::placeholderCandidates(const QString &bundleIdentifier, TextEngine engine,
                                                    const std::optional<QString> &identifier,
                                                    const std::optional<UTF16Range> &selection) {
    QStringList candidates;
    if (const Exception *entry = exception(bundleIdentifier)) {
        candidates = entry->placeholders;
    }
    if (engine == TextEngine::web && identifier == kPromptIdentifier && selection && selection->location == 0 &&
        selection->length == 0) {
        candidates.append(u"Ask ChatGPT"_s);
        candidates.append(u"Get a detailed report"_s);
    }
    return candidates;
}

std::optional<KeyStroke> AppCompatibility::sendKey(const std::optional<QString> &fieldIdentifier) const {
    if (const Exception *entry = exception(bundleIdentifier); entry && entry->sendKey) {
        return entry->sendKey;
    }
    if (engine == TextEngine::web && fieldIdentifier == kPromptIdentifier) {
        return KeyStroke{returnKeyCode, {}};
    }
    return std::nullopt;
}

std::optional<QString> AppCompatibility::applicationUnavailableReason(MutationCapabilities capabilities) const {
    if (isReviewOnly) {
        return QCoreApplication::translate("AppCompatibility", "Zeziz only reviews text in this app.");
    }
    if (!capabilities.contains(MutationCapabilities::selectedRange())) {
        return QCoreApplication::translate("AppCompatibility", "This field doesn\u2019t let Zeziz select text.");
    }
    return std::nullopt;
}

} // namespace dz
