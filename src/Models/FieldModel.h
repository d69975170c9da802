// The vocabulary in which the system speaks about a text field of another application: who the
// field is (FieldHandle), how often it changed (FieldVersions), how it may be written
// (MutationCapabilities), what one read of it saw (FocusedFieldSnapshot) and how it looks for
// diagnostics (FieldDiagnosticContext). Plain values that cross threads: the focused-field read
// builds them on the accessibility executor and hands them to the main thread.
//
//   if (session->fieldHandle.matches(snapshot.fieldHandle)) { ... same field, maybe a new element ... }
//   log.record(..., context.metadata());         // hashes only, always safe to log
//
// The checked part of a field is dz::TextSegment (DazEvizaCore/Text/TextSegmenter.h); ranges are
// dz::UTF16Range in UTF-16 units of the field's whole document.
#pragma once

#include "Core/Accessibility/AccessibilityHost.h"
#include "Core/Hotkeys/KeyStroke.h"
#include "DazEvizaCore/Generated/JsonCodec.h"
#include "DazEvizaCore/Text/StringHelpers.h"
#include "Platform/AXElement.h"

#include <QHash>
#include <QMap>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace dz {

// The identity of one field. Equality and hashing take all six fields.
struct FieldHandle {
    std::int32_t processID = 0;
    std::optional<std::int64_t> windowIdentity;
    std::int64_t elementIdentity = 0;
    QString role;
    QString subrole;
    std::optional<QString> identifier;

    // The same field, even when the other application made a new element object for it: same
    // process, window, role and subrole, and either the same element or the same identifier
    // (present on both; an empty identifier counts as present).
    [[nodiscard]] bool matches(const FieldHandle &other) const;

    friend bool operator==(const FieldHandle &, const FieldHandle &) = default;
};
size_t qHash(const FieldHandle &handle, size_t seed = 0) noexcept;

// Change counters; a snapshot as read carries 1 in each.
struct FieldVersions {
    std::uint64_t identity = 1;
    std::uint64_t text = 1;
    std::uint64_t selection = 1;
    std::uint64_t target = 1;
    std::uint64_t configuration = 1;
    friend bool operator==(const FieldVersions &, const FieldVersions &) = default;
};

// How a field may be written: an option set over a signed integer, coded as that integer.
struct MutationCapabilities {
    std::int64_t rawValue = 0;

    static constexpr std::int64_t selectedRangeBit = 1;
    static constexpr std::int64_t selectedTextBit = 2;
    static constexpr std::int64_t fullValueBit = 4;
    static constexpr std::int64_t pasteFallbackBit = 8;
    static constexpr MutationCapabilities selectedRange() { return {selectedRangeBit}; }
    static constexpr MutationCapabilities selectedText() { return {selectedTextBit}; }
    static constexpr MutationCapabilities fullValue() { return {fullValueBit}; }
    static constexpr MutationCapabilities pasteFallback() { return {pasteFallbackBit}; }

    [[nodiscard]] constexpr bool isEmpty() const { return rawValue == 0; }
    [[nodiscard]] constexpr bool contains(MutationCapabilities member) const {
        return (rawValue & member.rawValue) == member.rawValue;
    }
    constexpr MutationCapabilities &insert(MutationCapabilities member) {
        rawValue |= member.rawValue;
        return *this;
    }
    friend constexpr MutationCapabilities operator|(MutationCapabilities a, MutationCapabilities b) {
        return {a.rawValue | b.rawValue};
    }
    friend constexpr MutationCapabilities operator&(MutationCapabilities a, MutationCapabilities b) {
        return {a.rawValue & b.rawValue};
    }
    friend constexpr MutationCapabilities operator^(MutationCapabilities a, MutationCapabilities b) {
        return {a.rawValue ^ b.rawValue};
    }
    friend bool operator==(const MutationCapabilities &, const MutationCapabilities &) = default;

    // The four known members present, joined by "+" in bit order; "unavailable" for none.
    [[nodiscard]] QString diagnosticName() const;

    static tl::expected<MutationCapabilities, DecodeError> fromJson(const JsonValue &json);
    [[nodiscard]] JsonValue toJson() const { return JsonValue(rawValue); }
};
inline size_t qHash(MutationCapabilities capabilities, size_t seed = 0) noexcept {
    return ::qHash(capabilities.rawValue, seed);
}

// Reasons that keep the overlays hidden, as an option set over a signed integer.
struct OverlaySuspension {
    std::int64_t rawValue = 0;

    static constexpr OverlaySuspension ownApplicationFrontmost() { return {1}; }
    static constexpr OverlaySuspension fieldOffScreen() { return {2}; }
    static constexpr OverlaySuspension scrolling() { return {4}; } // hides only the underlines

    [[nodiscard]] constexpr bool isEmpty() const { return rawValue == 0; }
    [[nodiscard]] constexpr bool contains(OverlaySuspension member) const {
        return (rawValue & member.rawValue) == member.rawValue;
    }
    constexpr OverlaySuspension &insert(OverlaySuspension member) {
        rawValue |= member.rawValue;
        return *this;
    }
    constexpr OverlaySuspension &remove(OverlaySuspension member) {
        rawValue &= ~member.rawValue;
        return *this;
    }
    friend constexpr OverlaySuspension operator|(OverlaySuspension a, OverlaySuspension b) {
        return {a.rawValue | b.rawValue};
    }
    friend constexpr OverlaySuspension operator&(OverlaySuspension a, OverlaySuspension b) {
        return {a.rawValue & b.rawValue};
    }
    friend constexpr OverlaySuspension operator^(OverlaySuspension a, OverlaySuspension b) {
        return {a.rawValue ^ b.rawValue};
    }
    friend bool operator==(const OverlaySuspension &, const OverlaySuspension &) = default;
};

// Whether single text ranges can be measured on screen or only the field's frame.
enum class GeometryCapability { precise, fieldOnly, unavailable };

template <>
struct StringEnum<GeometryCapability> {
    static constexpr std::array<EnumCase<GeometryCapability>, 3> cases{{
        {GeometryCapability::precise, QLatin1StringView("precise")},
        {GeometryCapability::fieldOnly, QLatin1StringView("fieldOnly")},
        {GeometryCapability::unavailable, QLatin1StringView("unavailable")},
    }};
    static constexpr std::optional<GeometryCapability> fallback = std::nullopt;
};

// The state of a session's check; `message` is the user-facing text of a failure.
struct AnalysisPhase {
    enum class Kind { failed, waiting, analyzing, completed };
    Kind kind = Kind::waiting;
    QString message;

    static AnalysisPhase failed(QString message) { return {Kind::failed, std::move(message)}; }
    static AnalysisPhase waiting() { return {Kind::waiting, {}}; }
    static AnalysisPhase analyzing() { return {Kind::analyzing, {}}; }
    static AnalysisPhase completed() { return {Kind::completed, {}}; }

    friend bool operator==(const AnalysisPhase &a, const AnalysisPhase &b) {
        return a.kind == b.kind && (a.kind != Kind::failed || a.message == b.message);
    }
};

// Where a field's text lives.
enum class TextEngine { native, web };

template <>
struct StringEnum<TextEngine> {
    static constexpr std::array<EnumCase<TextEngine>, 2> cases{{
        {TextEngine::native, QLatin1StringView("native")},
        {TextEngine::web, QLatin1StringView("web")},
    }};
    static constexpr std::optional<TextEngine> fallback = std::nullopt;
};

// How a paste reaches the application.
enum class PasteDelivery { keyboardShortcut, editMenu };

// The per-application rules that apply to a field. The tables behind the functions are in
// Core/Accessibility/AppCompatibility.cpp; they are constant and every function is pure, so any
// thread may call them.
struct AppCompatibility {
    QString bundleIdentifier;
    TextEngine engine = TextEngine::native;
    bool isReviewOnly = false;
    PasteDelivery pasteDelivery = PasteDelivery::keyboardShortcut;
    friend bool operator==(const AppCompatibility &, const AppCompatibility &) = default;

    // The rules of the application with this bundle identifier for a field of this engine.
    [[nodiscard]] static AppCompatibility resolve(const QString &bundleIdentifier, TextEngine engine);
    // The switches to turn on in the application before its fields are read, in order: its own
    // ones, then the host's unless already listed.
    [[nodiscard]] static QStringList activationAttributes(const QString &bundleIdentifier, AccessibilityHost host);
    // Placeholder texts the application's fields show without reporting them as placeholders.
    [[nodiscard]] static QStringList placeholderCandidates(const QString &bundleIdentifier, TextEngine engine,
                                                           const std::optional<QString> &identifier,
                                                           const std::optional<UTF16Range> &selection);
    // The keystroke that sends a message from the field with this Accessibility identifier.
    [[nodiscard]] std::optional<KeyStroke> sendKey(const std::optional<QString> &fieldIdentifier) const;
    // Why fixes cannot be applied in this field (localised), or nothing when they can.
    [[nodiscard]] std::optional<QString> applicationUnavailableReason(MutationCapabilities capabilities) const;

    // Terminal applications: review-only.
    [[nodiscard]] static const QSet<QString> &terminalBundleIdentifiers();
    // Applications in which no field session runs: the terminals and the login window.
    [[nodiscard]] static const QSet<QString> &excludedBundleIdentifiers();
};

// What a field looks like, for diagnostics only.
struct FieldDiagnosticContext {
    std::optional<QString> pageURL;
    std::optional<QString> pageTitle;
    std::optional<QString> windowTitle;
    std::optional<QString> ancestorPath;
    QMap<QString, QString> focusedElementAttributes;
    QMap<QString, QString> webAreaAttributes;
    QMap<QString, QString> windowAttributes;

    friend bool operator==(const FieldDiagnosticContext &, const FieldDiagnosticContext &) = default;

    // Hashes only: "webContextAvailable", "pageURLHash", "pageHostHash", "pageTitleHash",
    // "windowTitleHash".
    [[nodiscard]] QMap<QString, QString> metadata() const;
    // The plain texts that are present.
    [[nodiscard]] QMap<QString, QString> summaryContent() const;
    // The plain texts and the three attribute maps as sorted compact JSON.
    [[nodiscard]] QMap<QString, QString> fullContent() const;

    // The text around a range (clamped to the text): up to 500 units before, the range, up to
    // 200 units after.
    [[nodiscard]] static QMap<QString, QString> surroundings(UTF16Range range, const QString &text);
    // "{}" for an empty map or one that cannot be written; else compact JSON, keys sorted.
    [[nodiscard]] static QString encodedAttributes(const QMap<QString, QString> &attributes);
};

// One read of the focused editable field.
struct FocusedFieldSnapshot {
    std::int32_t processID = 0;
    QString bundleIdentifier;
    AppCompatibility compatibility;
    FieldHandle fieldHandle;
    std::int64_t elementIdentity = 0;
    QString role;
    AXElement element; // use only on the accessibility executor
    QString text;
    QString textDigest;
    qsizetype textBaseUTF16Offset = 0;
    qsizetype documentUTF16Length = 0;
    UTF16Range selectedRange{};
    UTF16Range visibleRange{};
    std::optional<QRectF> frame;
    std::optional<QRectF> visibleContainerFrame;
    bool supportsRangeBounds = false;
    bool canSetSelectedRange = false;
    MutationCapabilities mutationCapabilities;
    FieldDiagnosticContext diagnosticContext;
    FieldVersions versions;
};

} // namespace dz
