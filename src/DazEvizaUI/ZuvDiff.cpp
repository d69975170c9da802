/*
 * Turns a text and its suggested changes into styled runs in one pass from left to right. A cursor
 * marks how much of the original has been consumed: each accepted change first emits the untouched
 * text before it, then its own runs, and moves the cursor to its end. All runs go through
 * append(), which drops empty ones and merges equal neighbours, so the loop needs no special cases
 * for adjacent changes.
 */
#include "DazEvizaUI/ZuvDiff.h"

#include <algorithm>

namespace dz {

namespace {

void append(ZuvRuns &runs, ZuvRun run) {
    if (run.text.isEmpty()) {
        return;
    }
    if (!runs.isEmpty()) {
        ZuvRun &last = runs.last();
        // Font and link must match as well as kind, so two adjacent insertions with different
        // links stay separately clickable.
        if (last.kind == run.kind && last.font == run.font && last.link == run.link) {
            last.text += run.text;
            return;
        }
    }
    runs.append(std::move(run));
}

ZuvRun plain(QString text, ZuvRunKind kind = ZuvRunKind::unchanged) {
    ZuvRun run;
    run.text = std::move(text);
    run.kind = kind;
    return run;
}

} // namespace

ZuvRuns ZuvDiff::attributed(const QString &original, const QList<ZuvTextChange> &changes, bool showRemovals,
                            const LinkFunction &link) {
    const qint64 n = original.size();
    QList<ZuvTextChange> sorted = changes;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ZuvTextChange &a, const ZuvTextChange &b) { return a.location < b.location; });
    auto linkFor = [&link](const ZuvTextChange &change) -> std::optional<QUrl> {
        // Calling an empty std::function throws, so a missing link function is turned into no link
        // here.
        return link ? link(change) : std::nullopt;
    };

    ZuvRuns runs;
    qint64 cursor = 0;
    for (const ZuvTextChange &change : sorted) {
        // Also drops every negative location, as the cursor never goes below 0.
        if (change.location < cursor) {
            continue;
        }
        // Compared without forming location + length, which overflows near the 64-bit limit;
        // `location` is at least 0 here, so n - location cannot.
        if (change.length < 0 || change.location > n || change.length > n - change.location) {
            continue;
        }
        const qint64 end = change.location + change.length;
        append(runs, plain(original.mid(cursor, change.location - cursor)));
        if (showRemovals && change.length > 0) {
            ZuvRun removed = plain(original.mid(change.location, change.length), ZuvRunKind::removed);
            removed.link = linkFor(change);
            append(runs, std::move(removed));
            // The space only parts old text from new, so a pure deletion or a pure insertion gets
            // none. "Cant" replaced by "Can’t" gives removed "Cant", separator " " and inserted
            // "Can’t".
            if (!change.replacement.isEmpty()) {
                append(runs, plain(QStringLiteral(" "), ZuvRunKind::separator));
            }
        }
        if (!change.replacement.isEmpty()) {
            ZuvRun inserted = plain(change.replacement, ZuvRunKind::inserted);
            inserted.font = ZuvRunFont{};
            inserted.link = linkFor(change);
            append(runs, std::move(inserted));
        }
        // Skipped changes never reach this line, so their text is still ahead of the cursor and
        // comes out as unchanged.
        cursor = end;
    }
    append(runs, plain(original.mid(std::min(cursor, n))));
    return runs;
}

// For runs built with removals shown, the result includes the removed text and separators too, not
// just the corrected text.
QString zuvPlainText(const ZuvRuns &runs) {
    QString text;
    for (const ZuvRun &run : runs) {
        text += run.text;
    }
    return text;
}

} // namespace dz
