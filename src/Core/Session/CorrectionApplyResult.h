// What a fix or a rewrite answers the card that asked for it.
//
//   const auto result = CorrectionApplyResult::failed(message, copyText);
//   if (result.isApplied()) { ... result.count ... }
//
// Contract: a value; `applied` carries the number of corrections written, `failed` the user text
// and, when there is one, the text the card offers to copy instead.
#pragma once

#include <QString>

#include <optional>

namespace dz {

struct CorrectionApplyResult {
    enum class Kind { applied, failed };
    Kind kind = Kind::failed;
    qsizetype count = 0;              // applied
    QString message;                  // failed
    std::optional<QString> copyText;  // failed

    static CorrectionApplyResult applied(qsizetype count) { return {Kind::applied, count, {}, std::nullopt}; }
    static CorrectionApplyResult failed(QString message, std::optional<QString> copyText) {
        return {Kind::failed, 0, std::move(message), std::move(copyText)};
    }
    [[nodiscard]] bool isApplied() const { return kind == Kind::applied; }
    friend bool operator==(const CorrectionApplyResult &, const CorrectionApplyResult &) = default;
};

} // namespace dz
