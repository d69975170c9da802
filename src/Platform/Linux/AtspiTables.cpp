/*
 * Translates between what AT-SPI says over D-Bus and the AX names, UTF-16 offsets and application
 * identifiers the rest of the program uses; it makes no D-Bus call itself and works only from
 * arguments and constant tables. For text, textUnitFor finds the unit an application counts in,
 * and utf16FromUnit and unitFromUTF16 then convert in either direction. For events, decodeEvent
 * builds a kind string that notificationsFor maps to AX names, while eventKindsFor goes the other
 * way, so the spelling of the kinds must agree in all three.
 */
#include "Platform/Linux/AtspiTables.h"

#include <QDBusVariant>
#include <QFileInfo>

#include <atspi/atspi-constants.h>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace dz::atspi {

// --- errors -----------------------------------------------------------------------------------

AXError axErrorForDBusError(QStringView errorName, bool parameterized) {
    // A missing answer says nothing about the element itself, so these names stay apart from the
    // next group, which means that its process or object is gone.
    static constexpr std::array cannotComplete{u"org.freedesktop.DBus.Error.NoReply",
                                               u"org.freedesktop.DBus.Error.Timeout",
                                               u"org.freedesktop.DBus.Error.TimedOut"};
    static constexpr std::array invalidElement{u"org.freedesktop.DBus.Error.ServiceUnknown",
                                               u"org.freedesktop.DBus.Error.UnknownObject",
                                               u"org.freedesktop.DBus.Error.Disconnected",
                                               u"org.freedesktop.DBus.Error.NameHasNoOwner"};
    static constexpr std::array unsupported{u"org.freedesktop.DBus.Error.UnknownMethod",
                                            u"org.freedesktop.DBus.Error.UnknownInterface",
                                            u"org.freedesktop.DBus.Error.UnknownProperty"};
    auto among = [&](const auto &names) {
        return std::any_of(names.begin(), names.end(), [&](const char16_t *name) { return errorName == QStringView(name); });
    };
    if (among(cannotComplete)) {
        return AXError::cannotComplete;
    }
    if (among(invalidElement)) {
        return AXError::invalidUIElement;
    }
    if (among(unsupported)) {
        // The D-Bus error is the same for both kinds of attribute; only the caller knows which one
        // it asked for.
        return parameterized ? AXError::parameterizedAttributeUnsupported : AXError::attributeUnsupported;
    }
    if (errorName == u"org.freedesktop.DBus.Error.InvalidArgs") {
        return AXError::illegalArgument;
    }
    return AXError::failure;
}

// --- roles, states, settable attributes ---------------------------------------------------------

namespace {

struct RoleRow {
    int role;
    const char16_t *name;
};

// The counterparts of the non-editable roles; the editable ones are decided by their states.
constexpr std::array kRoleRows{
    RoleRow{ATSPI_ROLE_DOCUMENT_WEB, u"AXWebArea"},     RoleRow{ATSPI_ROLE_FRAME, u"AXWindow"},
    RoleRow{ATSPI_ROLE_WINDOW, u"AXWindow"},            RoleRow{ATSPI_ROLE_DIALOG, u"AXWindow"},
    RoleRow{ATSPI_ROLE_LABEL, u"AXStaticText"},         RoleRow{ATSPI_ROLE_STATIC, u"AXStaticText"},
    RoleRow{ATSPI_ROLE_APPLICATION, u"AXApplication"},  RoleRow{ATSPI_ROLE_PUSH_BUTTON, u"AXButton"},
    RoleRow{ATSPI_ROLE_TOGGLE_BUTTON, u"AXCheckBox"},   RoleRow{ATSPI_ROLE_CHECK_BOX, u"AXCheckBox"},
    RoleRow{ATSPI_ROLE_RADIO_BUTTON, u"AXRadioButton"}, RoleRow{ATSPI_ROLE_LINK, u"AXLink"},
    RoleRow{ATSPI_ROLE_IMAGE, u"AXImage"},              RoleRow{ATSPI_ROLE_ICON, u"AXImage"},
    RoleRow{ATSPI_ROLE_LIST, u"AXList"},                RoleRow{ATSPI_ROLE_LIST_BOX, u"AXList"},
    RoleRow{ATSPI_ROLE_SLIDER, u"AXSlider"},            RoleRow{ATSPI_ROLE_SCROLL_BAR, u"AXScrollBar"},
    RoleRow{ATSPI_ROLE_PAGE_TAB_LIST, u"AXTabGroup"},   RoleRow{ATSPI_ROLE_COMBO_BOX, u"AXPopUpButton"},
    RoleRow{ATSPI_ROLE_MENU, u"AXMenu"},                RoleRow{ATSPI_ROLE_POPUP_MENU, u"AXMenu"},
    RoleRow{ATSPI_ROLE_MENU_BAR, u"AXMenuBar"},         RoleRow{ATSPI_ROLE_MENU_ITEM, u"AXMenuItem"},
    RoleRow{ATSPI_ROLE_CHECK_MENU_ITEM, u"AXMenuItem"}, RoleRow{ATSPI_ROLE_RADIO_MENU_ITEM, u"AXMenuItem"},
    RoleRow{ATSPI_ROLE_TOOL_BAR, u"AXToolbar"},         RoleRow{ATSPI_ROLE_SCROLL_PANE, u"AXScrollArea"},
    RoleRow{ATSPI_ROLE_TABLE, u"AXTable"},              RoleRow{ATSPI_ROLE_TABLE_CELL, u"AXCell"},
    RoleRow{ATSPI_ROLE_PANEL, u"AXGroup"},              RoleRow{ATSPI_ROLE_FILLER, u"AXGroup"},
    RoleRow{ATSPI_ROLE_SECTION, u"AXGroup"},            RoleRow{ATSPI_ROLE_PARAGRAPH, u"AXGroup"},
    RoleRow{ATSPI_ROLE_HEADING, u"AXHeading"},          RoleRow{ATSPI_ROLE_ENTRY, u"AXTextField"},
    RoleRow{ATSPI_ROLE_TEXT, u"AXTextArea"},            RoleRow{ATSPI_ROLE_DOCUMENT_TEXT, u"AXTextArea"},
    RoleRow{ATSPI_ROLE_TERMINAL, u"AXTextArea"},        RoleRow{ATSPI_ROLE_SPIN_BUTTON, u"AXIncrementor"},
    RoleRow{ATSPI_ROLE_PROGRESS_BAR, u"AXProgressIndicator"},
};

} // namespace

bool isPasswordRole(int role) { return role == ATSPI_ROLE_PASSWORD_TEXT; }

// The order decides: password fields first, then anything with editable text whatever its role,
// then the table. A panel with editable single-line text thus becomes AXTextField, while the same
// panel without the editable state falls through to its row and becomes AXGroup. A role without a
// row is AXUnknown.
RoleNames roleNames(const ElementFacts &facts) {
    if (isPasswordRole(facts.role)) {
        return {u"AXTextField"_s, u"AXSecureTextField"_s};
    }
    if (facts.hasText && facts.editable) {
        return {facts.multiLine ? u"AXTextArea"_s : u"AXTextField"_s, QString()};
    }
    for (const RoleRow &row : kRoleRows) {
        if (row.role == facts.role) {
            return {QString::fromUtf16(row.name), QString()};
        }
    }
    return {u"AXUnknown"_s, QString()};
}

bool isSettable(const ElementFacts &facts, QStringView attribute) {
    // A password field's text is never read, so nothing may be written into it unverified.
    if (facts.role == ATSPI_ROLE_TERMINAL || isPasswordRole(facts.role) || !facts.editable) {
        return false;
    }
    // Moving the caret or the selection needs only the text itself, whereas the two attributes
    // below replace text and need the editable text support as well.
    if (attribute == u"AXSelectedTextRange") {
        return facts.hasText;
    }
    if (attribute == u"AXValue" || attribute == u"AXSelectedText") {
        return facts.hasEditableText && facts.hasText;
    }
    return false;
}

bool hasState(std::uint32_t low, std::uint32_t high, int state) {
    // The 64 states arrive as two 32-bit words, and shifting a word by 32 or more is undefined, so
    // the range is checked first. State 33, for example, is bit 1 of the high word.
    if (state < 0 || state >= 64) {
        return false;
    }
    return state < 32 ? (low >> state) & 1u : (high >> (state - 32)) & 1u;
}

// --- text offsets ------------------------------------------------------------------------------

namespace {

// A valid surrogate pair counts once, and a lone surrogate counts as one too, so that malformed
// text still gets a definite length.
qint64 codePointCount(QStringView text) {
    qint64 count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return count;
}

} // namespace

// Compares the application's own character count with both ways of counting the same text. For "a"
// followed by one emoji, 3 means UTF-16 and 2 means code points; any other count fits neither and
// gives nothing. Text without pairs matches both, and UTF-16 wins harmlessly because the offsets
// are then identical.
std::optional<TextUnit> textUnitFor(qint64 characterCount, QStringView text) {
    if (characterCount == text.size()) {
        return TextUnit::utf16;
    }
    if (characterCount == codePointCount(text)) {
        return TextUnit::codePoints;
    }
    return std::nullopt;
}

// The two ends of the text never cut a pair, and an offset outside it answers false, so callers
// may ask before checking the range.
bool cutsSurrogatePair(QStringView text, qsizetype offset) {
    return offset > 0 && offset < text.size() && text[offset - 1].isHighSurrogate() && text[offset].isLowSurrogate();
}

std::optional<qsizetype> utf16FromUnit(QStringView text, qint64 offset, TextUnit unit, Rounding rounding) {
    if (offset < 0) {
        return std::nullopt;
    }
    if (unit == TextUnit::utf16) {
        if (offset > text.size()) {
            return std::nullopt;
        }
        // Half a character is no position of ours: the selected text would begin or end with it.
        if (cutsSurrogatePair(text, offset)) {
            return rounding == Rounding::down ? offset - 1 : offset + 1;
        }
        return offset;
    }
    qsizetype position = 0;
    // Code points have no fixed width, so the position is found by stepping from the start. In "a"
    // plus an emoji, offset 2 moves the position to 1 and then to 3, the end of the text, which is
    // still valid; offset 3 finds nothing left to step over and is refused.
    for (qint64 step = 0; step < offset; ++step) {
        if (position >= text.size()) {
            return std::nullopt;
        }
        position += cutsSurrogatePair(text, position + 1) ? 2 : 1;
    }
    return position;
}

// The reverse of utf16FromUnit, but strict: an offset inside a pair is refused rather than
// rounded, since this direction carries positions to the application.
std::optional<qint64> unitFromUTF16(QStringView text, qsizetype offset, TextUnit unit) {
    if (offset < 0 || offset > text.size() || cutsSurrogatePair(text, offset)) {
        return std::nullopt;
    }
    if (unit == TextUnit::utf16) {
        return offset;
    }
    return codePointCount(text.first(offset));
}

std::optional<QString> sliceUTF16(QStringView text, UTF16Range range) {
    // The length is compared with what remains after the location, because adding the two could
    // overflow. An empty range at the very end is valid and gives an empty string, which differs
    // from the nothing returned for a bad range.
    if (range.location < 0 || range.length < 0 || range.location > text.size() ||
        range.length > text.size() - range.location) {
        return std::nullopt;
    }
    return text.sliced(range.location, range.length).toString();
}

// Grows the range outwards only, so no selected half is lost. In "a" plus an emoji, location 2
// with length 1 becomes location 1 with length 2; an empty range at 2 also becomes the whole pair.
// Offsets outside the text pass through unchanged.
UTF16Range widenToCodePoints(QStringView text, UTF16Range range) {
    qint64 start = range.location;
    qint64 end = range.end();
    if (start >= 0 && cutsSurrogatePair(text, start)) {
        --start;
    }
    if (end >= 0 && cutsSurrogatePair(text, end)) {
        ++end;
    }
    return {start, end - start};
}

// --- events ------------------------------------------------------------------------------------

QString eventMemberKind(QStringView member) {
    // Turns "TextCaretMoved" into "text-caret-moved"; the first capital gets no hyphen.
    QString kind;
    for (qsizetype i = 0; i < member.size(); ++i) {
        const QChar c = member[i];
        if (c.isUpper()) {
            if (i > 0) {
                kind += u'-';
            }
            kind += c.toLower();
        } else {
            kind += c;
        }
    }
    return kind;
}

std::optional<Event> decodeEvent(QStringView interface, QStringView member, QStringView signature,
                                 const QVariantList &args) {
    static constexpr QStringView prefix = u"org.a11y.atspi.Event.";
    if (!interface.startsWith(prefix) || interface.size() == prefix.size() || member.isEmpty()) {
        return std::nullopt;
    }
    // Both accepted signatures start with a string, two integers and a variant, and differ only in
    // the fifth argument, which is not read here. The argument types are still checked one by one
    // below, as the signature text and the list are separate inputs.
    if (signature != u"siiva{sv}" && signature != u"siiv(so)") {
        return std::nullopt;
    }
    if (args.size() != 5 || args[0].metaType() != QMetaType::fromType<QString>() ||
        args[1].metaType() != QMetaType::fromType<int>() || args[2].metaType() != QMetaType::fromType<int>() ||
        args[3].metaType() != QMetaType::fromType<QDBusVariant>()) {
        return std::nullopt;
    }
    Event event;
    event.detail = args[0].toString();
    event.detail1 = args[1].toInt();
    event.detail2 = args[2].toInt();
    // StateChanged on the Object interface with detail "focused" ends up as
    // "object:state-changed:focused". Other members than the four below keep their detail out of
    // the kind, so the exact comparisons in notificationsFor still match.
    event.kind = interface.sliced(prefix.size()).toString().toLower() + u':' + eventMemberKind(member);
    if (!event.detail.isEmpty() && (member == u"StateChanged" || member == u"TextChanged" ||
                                    member == u"ChildrenChanged" || member == u"PropertyChange")) {
        event.kind += u':' + event.detail;
    }
    return event;
}

QStringList notificationsFor(const Event &event) {
    if (event.kind == u"object:state-changed:focused") {
        // The same event reports gaining and losing focus; only a gain, with detail1 at 1, becomes
        // a notification.
        return event.detail1 == 1 ? QStringList{u"AXFocusedUIElementChanged"_s} : QStringList{};
    }
    // Matched by prefix because the kind may carry the event's detail at its end.
    if (event.kind.startsWith(u"object:text-changed")) {
        return {u"AXValueChanged"_s};
    }
    if (event.kind == u"object:text-caret-moved" || event.kind == u"object:text-selection-changed") {
        return {u"AXSelectedTextChanged"_s};
    }
    if (event.kind == u"object:bounds-changed") {
        // The kind alone can't tell a move from a resize, so both are named; boundsNotifications
        // tells them apart when the rectangles are known.
        return {u"AXMoved"_s, u"AXResized"_s};
    }
    return {};
}

// Without both rectangles nothing can be ruled out, so both names are returned. Otherwise only
// real differences count: x going from 10 to 20 at the same size gives AXMoved alone, and equal
// bounds give an empty list.
QStringList boundsNotifications(const std::optional<Bounds> &before, const std::optional<Bounds> &now) {
    if (!before || !now) {
        return {u"AXMoved"_s, u"AXResized"_s};
    }
    QStringList notifications;
    if (before->x != now->x || before->y != now->y) {
        notifications.append(u"AXMoved"_s);
    }
    if (before->width != now->width || before->height != now->height) {
        notifications.append(u"AXResized"_s);
    }
    return notifications;
}

QStringList eventKindsFor(QStringView notification) {
    if (notification == u"AXFocusedUIElementChanged") {
        return {u"object:state-changed:focused"_s};
    }
    if (notification == u"AXValueChanged") {
        // Left without a detail, so that it covers every kind of text change, as the prefix match
        // in notificationsFor does.
        return {u"object:text-changed"_s};
    }
    if (notification == u"AXSelectedTextChanged") {
        return {u"object:text-caret-moved"_s, u"object:text-selection-changed"_s};
    }
    if (notification == u"AXMoved" || notification == u"AXResized") {
        return {u"object:bounds-changed"_s};
    }
    return {};
}

// --- key bindings ------------------------------------------------------------------------------

std::optional<MenuCommandKey> menuCommandKey(QStringView binding) {
    // "mnemonic;path;accelerator" from GTK, or the accelerator alone.
    const auto parts = binding.split(u';');
    // Empty fields are kept by the split, so the third part is the accelerator even when the path
    // is blank: "x;;<Control>x" yields "<Control>x". Exactly two parts fit neither form and give
    // nothing.
    QStringView accelerator = parts.size() >= 3 ? parts[2] : (parts.size() == 1 ? parts[0] : QStringView());
    accelerator = accelerator.trimmed();
    if (accelerator.isEmpty()) {
        return std::nullopt;
    }
    // Shift is 1, Alt 2, Super 4, and 8 means that Control is absent, since Control plays the part
    // of the command key. "<Control><Shift>z" gives "z" with 1, and a plain "F5" gives "F5" with
    // 8.
    int modifiers = 0;
    bool command = false;
    while (accelerator.startsWith(u'<')) {
        const qsizetype close = accelerator.indexOf(u'>');
        if (close < 0) {
            return std::nullopt;
        }
        const QString name = accelerator.sliced(1, close - 1).toString().toLower();
        if (name == u"control" || name == u"ctrl" || name == u"ctl" || name == u"primary") {
            command = true;
        } else if (name == u"shift") {
            modifiers |= 1;
        } else if (name == u"alt" || name == u"mod1") {
            modifiers |= 2;
        } else if (name == u"super" || name == u"meta" || name == u"hyper") {
            modifiers |= 4;
        } else {
            // An unknown modifier rejects the whole binding; dropping it would report a different
            // shortcut.
            return std::nullopt;
        }
        accelerator = accelerator.sliced(close + 1);
    }
    if (accelerator.isEmpty()) {
        return std::nullopt;
    }
    QString key = accelerator.toString();
    static const QHash<QString, QString> named{{u"comma"_s, u","_s}, {u"period"_s, u"."_s}, {u"plus"_s, u"+"_s},
                                               {u"minus"_s, u"-"_s}, {u"slash"_s, u"/"_s},  {u"space"_s, u" "_s},
                                               {u"equal"_s, u"="_s}};
    // Key names are looked up without regard to case; a key not in the table keeps its spelling as
    // given.
    if (const auto found = named.constFind(key.toLower()); found != named.cend()) {
        key = *found;
    }
    if (!command) {
        modifiers |= 8;
    }
    return MenuCommandKey{key, modifiers};
}

// --- applications ------------------------------------------------------------------------------

std::optional<QString> flatpakApplicationID(const QByteArray &info) {
    // Only keys under [Application] count, so a "name" in another section is passed over. Tracking
    // the section needs the lines in order.
    bool inApplication = false;
    for (QByteArray line : info.split('\n')) {
        line = line.trimmed();
        if (line.startsWith('[')) {
            inApplication = line == "[Application]";
            continue;
        }
        if (!inApplication || line.startsWith('#')) {
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && line.first(equals).trimmed() == "name") {
            const QString name = QString::fromUtf8(line.sliced(equals + 1).trimmed());
            // The first "name" entry settles the answer, even when its value is empty.
            return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
        }
    }
    return std::nullopt;
}

// Goes from the most specific source to the least: Flatpak ID, GTK application ID, window class,
// executable name. A blank value counts as absent and falls through to the next.
std::optional<QString> applicationIdentifier(const ApplicationFacts &facts) {
    if (auto flatpak = flatpakApplicationID(facts.flatpakInfo)) {
        return flatpak;
    }
    if (!facts.gtkApplicationID.trimmed().isEmpty()) {
        return facts.gtkApplicationID.trimmed();
    }
    if (!facts.wmClass.trimmed().isEmpty()) {
        return facts.wmClass.trimmed();
    }
    // The kernel marks an executable replaced while running with " (deleted)".
    QString path = facts.executablePath;
    if (path.endsWith(u" (deleted)")) {
        // Ten is the length of that suffix with its leading space, so "/usr/bin/foo (deleted)"
        // still ends up as "foo".
        path.chop(10);
    }
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? std::nullopt : std::optional<QString>(name);
}

const QStringList &terminalIdentifiers() {
    // gnome-terminal and tilix are GTK applications (their application ID); the others are
    // named by their WM_CLASS class.
    static const QStringList identifiers{u"org.gnome.Terminal"_s, u"konsole"_s,    u"Xfce4-terminal"_s,
                                         u"XTerm"_s,              u"kitty"_s,      u"Alacritty"_s,
                                         u"com.gexperts.Tilix"_s, u"Terminator"_s};
    return identifiers;
}

const QStringList &chromiumIdentifiers() {
    static const QStringList identifiers{u"Chromium"_s, u"chromium"_s};
    return identifiers;
}

// Accepts a boolean either bare or inside one D-Bus variant. Any other type gives nothing rather
// than false, so the caller can tell an unusable answer from a switched-off one.
std::optional<bool> isEnabledValue(const QVariant &value) {
    const QVariant inner =
        value.typeId() == qMetaTypeId<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
    if (inner.typeId() != QMetaType::Bool) {
        return std::nullopt;
    }
    return inner.toBool();
}

} // namespace dz::atspi
