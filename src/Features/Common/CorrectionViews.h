// How a correction looks wherever the application lists one: a colour per category, the
// category tag (a dot and the title in capitals) and the change label (the original struck
// through, an arrow, the replacement), plus the emphasis that sizes highlighted replacements.
//
//   CorrectionCategoryTag { category: "wordChoice" }
//   CorrectionChangeLabel { original: c.original; replacement: c.replacement; size: 15; width: 240 }
//   runs = dz::zuvEmphasis(dz::ZuvDiff::attributed(text, changes, false, {}), 17);
#pragma once

#include "DazEvizaCore/Generated/CorrectionEnumerations.h"
#include "DazEvizaUI/ZuvDiff.h"
#include "DazEvizaUI/ZuvTheme.h"

#include <QColor>
#include <QFont>
#include <QObject>

#include <optional>

class QQmlEngine;

namespace dz {

// Spelling, grammar and punctuation are cherry; clarity, conciseness and word choice sky.
[[nodiscard]] ZuvColorName tint(CorrectionCategory category);
// The category's title in capitals, as the tag shows it.
[[nodiscard]] QString correctionTagTitle(CorrectionCategory category);
// What a screen reader reads for a change label: "Replace <original> with <replacement>".
[[nodiscard]] QString correctionChangeLabelText(const QString &original, const QString &replacement);

// A copy of `runs` in which every run that carries a font gets the kit's heavy rounded font of
// `size` pixels; runs without a font stay as they are.
[[nodiscard]] ZuvRuns zuvEmphasis(ZuvRuns runs, double size);

// The same for QML (`CorrectionViews` in DazEviza.App). Categories are their wire values
// ("spelling", ..., "word_choice"; "wordChoice" too); an unknown one draws in textSecondary
// with its raw name.
class CorrectionViews : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    Q_INVOKABLE static QColor tint(const QString &category, bool dark);
    Q_INVOKABLE static QString tagTitle(const QString &category);
    Q_INVOKABLE static QString changeLabelText(const QString &original, const QString &replacement);
    // A copy of `font`, struck through (a QML font property written through would change the
    // font it came from).
    Q_INVOKABLE static QFont struck(const QFont &font);
    static std::optional<CorrectionCategory> category(const QString &raw);
};

// Registers CorrectionViews, CorrectionCategoryTag and CorrectionChangeLabel under
// "DazEviza.App" (called by setUpCommonEngine).
void registerCorrectionViews();

} // namespace dz
