// The rewrite request: a text and what is to be done with it (an action, optionally a target
// language or a tone-pad adjustment). Both enumerations are strict.
#pragma once

#include "DazEvizaCore/Generated/CorrectionEnumerations.h"

namespace dz {

// Each enumerator needs its own row in the table below, which ties it to its wire text; the
// enumerator's position carries no meaning there.
enum class WritingAction {
    improve,
    rephrase,
    translate,
    shorten,
    friendly,
    formal,
    compassionate,
    confident,
    engaging,
    fluent,
    adjust,
};

template <>
struct StringEnum<WritingAction> {
    // The count is written out by hand and must grow with the enumeration. A row too many fails to
    // compile, but a count larger than the number of rows compiles and leaves default-initialised
    // entries at the end.
    static constexpr std::array<EnumCase<WritingAction>, 11> cases{{
        {WritingAction::improve, QLatin1StringView("improve")},
        {WritingAction::rephrase, QLatin1StringView("rephrase")},
        {WritingAction::translate, QLatin1StringView("translate")},
        {WritingAction::shorten, QLatin1StringView("shorten")},
        {WritingAction::friendly, QLatin1StringView("friendly")},
        {WritingAction::formal, QLatin1StringView("formal")},
        {WritingAction::compassionate, QLatin1StringView("compassionate")},
        {WritingAction::confident, QLatin1StringView("confident")},
        {WritingAction::engaging, QLatin1StringView("engaging")},
        {WritingAction::fluent, QLatin1StringView("fluent")},
        {WritingAction::adjust, QLatin1StringView("adjust")},
    }};
    static constexpr std::optional<WritingAction> fallback = std::nullopt;
};

// The wire value is the language's English name, capitalised.
enum class WritingLanguage { english, french, spanish, portuguese, german, italian, arabic, japanese, korean, chinese };

template <>
struct StringEnum<WritingLanguage> {
    // Unlike the actions above, the text differs from the enumerator by its capital, so "french"
    // matches no row while "French" does.
    static constexpr std::array<EnumCase<WritingLanguage>, 10> cases{{
        {WritingLanguage::english, QLatin1StringView("English")},
        {WritingLanguage::french, QLatin1StringView("French")},
        {WritingLanguage::spanish, QLatin1StringView("Spanish")},
        {WritingLanguage::portuguese, QLatin1StringView("Portuguese")},
        {WritingLanguage::german, QLatin1StringView("German")},
        {WritingLanguage::italian, QLatin1StringView("Italian")},
        {WritingLanguage::arabic, QLatin1StringView("Arabic")},
        {WritingLanguage::japanese, QLatin1StringView("Japanese")},
        {WritingLanguage::korean, QLatin1StringView("Korean")},
        {WritingLanguage::chinese, QLatin1StringView("Chinese")},
    }};
    static constexpr std::optional<WritingLanguage> fallback = std::nullopt;
};

// A position on the tone pad's two axes; any pair of numbers is carried unchanged.
struct WritingAdjustment {
    double formality = 0;
    double length = 0;

    // The strings are the keys in the JSON, so a member can be renamed freely while a changed
    // string alters the contract.
    static auto jsonFields() {
        return std::tuple{json::field("formality", &WritingAdjustment::formality),
                          json::field("length", &WritingAdjustment::length)};
    }
    DZ_JSON_RECORD(WritingAdjustment)
};

// The type does not tie the optional members to the action: a translate without targetLanguage or
// an adjust without adjustment can be built, and makeWritingRequest copies whatever it is given.
// The caller has to pair them.
struct WritingRequest {
    QUuid requestId{};
    QString text{};
    QString locale{};
    // A default-constructed request already holds a valid action, so forgetting to set it asks for
    // improve rather than failing.
    WritingAction action = WritingAction::improve;
    std::optional<WritingLanguage> targetLanguage{};
    std::optional<WritingAdjustment> adjustment{};
    // The hash of `text`, as makeWritingRequest fills it in. Changing `text` afterwards leaves
    // this stale, so build a new request instead.
    QString snapshotHash{};
    std::optional<WriterGender> writerGender{};

    static auto jsonFields() {
        return std::tuple{json::field("requestId", &WritingRequest::requestId),
                          json::field("text", &WritingRequest::text),
                          json::field("locale", &WritingRequest::locale),
                          json::field("action", &WritingRequest::action),
                          json::field("targetLanguage", &WritingRequest::targetLanguage),
                          json::field("adjustment", &WritingRequest::adjustment),
                          json::field("snapshotHash", &WritingRequest::snapshotHash),
                          json::field("writerGender", &WritingRequest::writerGender)};
    }
    DZ_JSON_RECORD(WritingRequest)
};

} // namespace dz
