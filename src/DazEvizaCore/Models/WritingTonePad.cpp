/*
 * Converts between a point on the pad and a WritingAdjustment, and words an adjustment for
 * display. adjustment() stretches each coordinate from 0...1 to -1...1 and snaps it to a half
 * step, position() reverses the stretch, and title() joins the labels of the axes that changed.
 */
#include "DazEvizaCore/Models/WritingTonePad.h"

#include <QCoreApplication>

#include <cmath>

namespace dz {

double WritingTonePad::snap(double value) {
    // Clamps the lower side as std::min does the upper. In between, 0.3 doubles to 0.6, rounds to
    // 1 and gives 0.5.
    if (value <= -1.0) {
        return -1.0;
    }
    // std::round rounds halves away from zero; adding zero turns -0 into 0.
    return std::round(std::min(value, 1.0) * 2.0) / 2.0 + 0.0;
}

std::optional<WritingAdjustment> WritingTonePad::adjustment(double x, double y) {
    // An x of 0.8 becomes 0.6 and snaps to 0.5. The centre cell is x strictly between 0.375 and
    // 0.625, since 0.625 gives 0.25, which already rounds up to 0.5.
    const double formality = snap(2.0 * x - 1.0);
    const double length = snap(2.0 * y - 1.0);
    if (formality == 0.0 && length == 0.0) {
        return std::nullopt;
    }
    return WritingAdjustment{formality, length};
}

WritingTonePad::Point WritingTonePad::position(const std::optional<WritingAdjustment> &adjustment) {
    // No adjustment gives the default Point, the centre.
    if (!adjustment) {
        return {};
    }
    return {(adjustment->formality + 1.0) / 2.0, (adjustment->length + 1.0) / 2.0};
}

namespace {

QString formalityLabel(double value) {
    // The end steps are tested before the signs, because -1 is also below 0. Zero yields an empty
    // label, which title() leaves out.
    if (value <= -1.0) {
        return QCoreApplication::translate("DazEvizaCore", "Much more casual",
                                           "Tone pad: the rewrite gets a lot more casual");
    }
    if (value < 0.0) {
        return QCoreApplication::translate("DazEvizaCore", "More casual", "Tone pad: the rewrite gets more casual");
    }
    if (value >= 1.0) {
        return QCoreApplication::translate("DazEvizaCore", "Much more formal",
                                           "Tone pad: the rewrite gets a lot more formal");
    }
    if (value > 0.0) {
        return QCoreApplication::translate("DazEvizaCore", "More formal", "Tone pad: the rewrite gets more formal");
    }
    return {};
}

QString lengthLabel(double value) {
    if (value <= -1.0) {
        return QCoreApplication::translate("DazEvizaCore", "Much shorter", "Tone pad: the rewrite gets a lot shorter");
    }
    if (value < 0.0) {
        return QCoreApplication::translate("DazEvizaCore", "Shorter", "Tone pad: the rewrite gets shorter");
    }
    if (value >= 1.0) {
        return QCoreApplication::translate("DazEvizaCore", "Much longer", "Tone pad: the rewrite gets a lot longer");
    }
    if (value > 0.0) {
        return QCoreApplication::translate("DazEvizaCore", "Longer", "Tone pad: the rewrite gets longer");
    }
    return {};
}

} // namespace

QString title(const WritingAdjustment &adjustment) {
    QStringList labels;
    for (QString label : {formalityLabel(adjustment.formality), lengthLabel(adjustment.length)}) {
        if (!label.isEmpty()) {
            labels.append(label);
        }
    }
    return labels.join(QStringLiteral(" \u00B7 "));
}

} // namespace dz
