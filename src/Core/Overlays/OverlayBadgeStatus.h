// What the badge at a field shows: the number of fixes, a failed check's message, that the
// user is typing or a check runs, that nothing is left to fix, that the user edited the text
// again, or that findings were withheld. The session coordinator chooses it; the overlay layer
// draws it.
//
//   presenter.present(session, session->mergedCorrections, dz::OverlayBadgeStatus::fixes(3));
//   if (status == dz::OverlayBadgeStatus::clear()) ...
//
// A plain value; equal by case and payload (count for fixes, message unit by unit for error).
// A click on the badge asks for the review card or the rewrite card (`press()`); statuses with
// nothing to do are not actionable and the badge is disabled.
#pragma once

#include <QString>

#include <optional>

namespace dz {

enum class OverlayBadgePress { review, rewrite };

struct OverlayBadgeStatus {
    enum class Kind { fixes, error, typing, processing, clear, userEdited, withheld };
    Kind kind = Kind::clear;
    qint64 count = 0; // fixes only
    QString message;  // error only

    static OverlayBadgeStatus fixes(qint64 count) { return {Kind::fixes, count, {}}; }
    static OverlayBadgeStatus error(QString message) { return {Kind::error, 0, std::move(message)}; }
    static OverlayBadgeStatus typing() { return {Kind::typing, 0, {}}; }
    static OverlayBadgeStatus processing() { return {Kind::processing, 0, {}}; }
    static OverlayBadgeStatus clear() { return {Kind::clear, 0, {}}; }
    static OverlayBadgeStatus userEdited() { return {Kind::userEdited, 0, {}}; }
    static OverlayBadgeStatus withheld() { return {Kind::withheld, 0, {}}; }

    // The case name: "fixes", "error", "typing", "processing", "clear", "userEdited", "withheld".
    [[nodiscard]] QString diagnosticName() const;
    // The case with its payload, for telling two statuses apart in a signature: "fixes(3)",
    // "error(<message>)", else the case name.
    [[nodiscard]] QString signature() const;
    // fixes with a count above 0, error, clear, userEdited.
    [[nodiscard]] bool isActionable() const;
    // The illustration the badge shows: "ZezizOops", "CuteFailed", "CuteTyping", ...
    [[nodiscard]] QString cuteImageName() const;
    // review for fixes above 0 and error, rewrite for clear and userEdited, else nothing.
    [[nodiscard]] std::optional<OverlayBadgePress> press() const;

    friend bool operator==(const OverlayBadgeStatus &a, const OverlayBadgeStatus &b) {
        if (a.kind != b.kind) {
            return false;
        }
        if (a.kind == Kind::fixes) {
            return a.count == b.count;
        }
        return a.kind != Kind::error || a.message == b.message;
    }
};

} // namespace dz
