// Change highlighting: a text and the changes suggested for it become one list of runs in which
// the changes are applied and stand out. Inserted text carries the kit's heavy rounded font;
// with `showRemovals` the text it replaces stays in front of it, struck through. Offsets count
// UTF-16 code units of the original (as QString does) and refer to the original text, not to the
// text after earlier changes.
//
//   const auto runs = dz::ZuvDiff::attributed(u"Cant wait"_s, {{0, 4, u"Can’t"_s}}, true, {});
//   label->setText(dz::zuvRunsHtml(runs, dark));      // never concatenate run text into markup
//
// Qt Core only (the fuzz build has no GUI): fonts are described, not made; the views draw runs
// through ZuvRunText.
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace dz {

struct ZuvTextChange {
    qint64 location = 0;
    qint64 length = 0;
    QString replacement;
    friend bool operator==(const ZuvTextChange &, const ZuvTextChange &) = default;
};

enum class ZuvRunKind { unchanged, removed, inserted, separator };

// The kit's heavy rounded font; a size of 0 is the body text style's size.
struct ZuvRunFont {
    double pixelSize = 0;
    friend bool operator==(const ZuvRunFont &, const ZuvRunFont &) = default;
};

struct ZuvRun {
    QString text;
    ZuvRunKind kind = ZuvRunKind::unchanged;
    std::optional<ZuvRunFont> font;
    std::optional<QUrl> link;
    friend bool operator==(const ZuvRun &, const ZuvRun &) = default;
};

using ZuvRuns = QList<ZuvRun>;

namespace ZuvDiff {

using LinkFunction = std::function<std::optional<QUrl>(const ZuvTextChange &)>;

// Changes are placed in order of location (stable: equal locations keep their given order). A
// change that starts before the end of one already placed, runs past the end of the text or has
// a negative length is left out, and the text it would have covered stays unchanged. `link`
// (may be empty) is asked once for every styled run it labels. Empty runs are left out and
// neighbouring runs that look alike are joined, so the text "reads" the same as its runs.
[[nodiscard]] ZuvRuns attributed(const QString &original, const QList<ZuvTextChange> &changes, bool showRemovals,
                                 const LinkFunction &link);

} // namespace ZuvDiff

// The runs' texts joined.
[[nodiscard]] QString zuvPlainText(const ZuvRuns &runs);

} // namespace dz

Q_DECLARE_METATYPE(dz::ZuvRuns)
