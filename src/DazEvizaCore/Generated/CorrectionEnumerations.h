// The string enumerations of a check: what a correction fixes, how serious it is, where it
// comes from, the depth a request asks for and the writer's grammatical gender.
//
// Category, severity, source and depth are lenient: a wire value this client does not know
// reads as the fallback case, so a newer service can add values. The writer's gender is strict.
#pragma once

#include "DazEvizaCore/Generated/JsonCodec.h"

namespace dz {

enum class CorrectionCategory { spelling, grammar, punctuation, clarity, conciseness, wordChoice };

template <>
struct StringEnum<CorrectionCategory> {
    static constexpr std::array<EnumCase<CorrectionCategory>, 6> cases{{
        {CorrectionCategory::spelling, QLatin1StringView("spelling")},
        {CorrectionCategory::grammar, QLatin1StringView("grammar")},
        {CorrectionCategory::punctuation, QLatin1StringView("punctuation")},
        {CorrectionCategory::clarity, QLatin1StringView("clarity")},
        {CorrectionCategory::conciseness, QLatin1StringView("conciseness")},
        {CorrectionCategory::wordChoice, QLatin1StringView("word_choice")},
    }};
    static constexpr std::optional<CorrectionCategory> fallback = CorrectionCategory::clarity;
};

enum class CorrectionSeverity { low, medium, high };

template <>
struct StringEnum<CorrectionSeverity> {
    static constexpr std::array<EnumCase<CorrectionSeverity>, 3> cases{{
        {CorrectionSeverity::low, QLatin1StringView("low")},
        {CorrectionSeverity::medium, QLatin1StringView("medium")},
        {CorrectionSeverity::high, QLatin1StringView("high")},
    }};
    static constexpr std::optional<CorrectionSeverity> fallback = CorrectionSeverity::medium;
};

enum class CorrectionSource { local, ai };

template <>
struct StringEnum<CorrectionSource> {
    static constexpr std::array<EnumCase<CorrectionSource>, 2> cases{{
        {CorrectionSource::local, QLatin1StringView("local")},
        {CorrectionSource::ai, QLatin1StringView("ai")},
    }};
    static constexpr std::optional<CorrectionSource> fallback = CorrectionSource::ai;
};

enum class CorrectionDepth { live, thorough };

template <>
struct StringEnum<CorrectionDepth> {
    static constexpr std::array<EnumCase<CorrectionDepth>, 2> cases{{
        {CorrectionDepth::live, QLatin1StringView("live")},
        {CorrectionDepth::thorough, QLatin1StringView("thorough")},
    }};
    static constexpr std::optional<CorrectionDepth> fallback = CorrectionDepth::live;
};

enum class WriterGender { female, male };

template <>
struct StringEnum<WriterGender> {
    static constexpr std::array<EnumCase<WriterGender>, 2> cases{{
        {WriterGender::female, QLatin1StringView("female")},
        {WriterGender::male, QLatin1StringView("male")},
    }};
    static constexpr std::optional<WriterGender> fallback = std::nullopt;
};

} // namespace dz
