/*
 * Gives correction categories their colours and titles, and words the change label. The free
 * functions serve C++ with enumeration values; CorrectionViews takes raw strings from QML,
 * resolves them through category() and calls the same functions, so both agree.
 * registerCorrectionViews has to run before QML that uses these types is loaded.
 */
#include "Features/Common/CorrectionViews.h"

#include "DazEvizaCore/Models/DisplayTitles.h"

#include <QCoreApplication>
#include <QLocale>
#include <QQmlEngine>

using namespace Qt::Literals::StringLiterals;

namespace dz {

ZuvColorName tint(CorrectionCategory category) {
    switch (category) {
    case CorrectionCategory::spelling:
    case CorrectionCategory::grammar:
    case CorrectionCategory::punctuation:
        return ZuvColorName::cherry;
    case CorrectionCategory::clarity:
    case CorrectionCategory::conciseness:
    case CorrectionCategory::wordChoice:
        return ZuvColorName::sky;
    }
    return ZuvColorName::sky;
}

QString correctionTagTitle(CorrectionCategory category) {
    // The default locale's rules apply, so under Turkish an i becomes a dotted capital.
    return QLocale().toUpper(title(category));
}

QString correctionChangeLabelText(const QString &original, const QString &replacement) {
    // Both texts go into one arg call, so a "%2" inside the original is kept as text and not
    // replaced.
    return QCoreApplication::translate("CorrectionChangeLabel", "Replace %1 with %2").arg(original, replacement);
}

ZuvRuns zuvEmphasis(ZuvRuns runs, double size) {
    for (ZuvRun &run : runs) {
        if (run.font) {
            // The whole font entry is replaced, so any size it had is lost.
            run.font = ZuvRunFont{size};
        }
    }
    return runs;
}

// Matching is exact and case-sensitive.
std::optional<CorrectionCategory> CorrectionViews::category(const QString &raw) {
    for (const auto &entry : StringEnum<CorrectionCategory>::cases) {
        if (raw == entry.rawValue) {
            return entry.value;
        }
    }
    // The case name of the one category whose wire value differs.
    if (raw == u"wordChoice") {
        return CorrectionCategory::wordChoice;
    }
    return std::nullopt;
}

QFont CorrectionViews::struck(const QFont &font) {
    QFont copy = font;
    copy.setStrikeOut(true);
    return copy;
}

QColor CorrectionViews::tint(const QString &raw, bool dark) {
    const auto known = category(raw);
    // The dz:: prefix is needed because the member tint hides the free function of the same name.
    return zuvNamedColor(known ? dz::tint(*known) : ZuvColorName::textSecondary, dark);
}

QString CorrectionViews::tagTitle(const QString &raw) {
    const auto known = category(raw);
    return known ? correctionTagTitle(*known) : QLocale().toUpper(raw);
}

QString CorrectionViews::changeLabelText(const QString &original, const QString &replacement) {
    return correctionChangeLabelText(original, replacement);
}

void registerCorrectionViews() {
    // QML registration is process-wide, so later calls do nothing.
    static const bool registered = [] {
        qmlRegisterSingletonType<CorrectionViews>("DazEviza.App", 1, 0, "CorrectionViews",
                                                  [](QQmlEngine *, QJSEngine *) -> QObject * { return new CorrectionViews; });
        qmlRegisterType(QUrl(u"qrc:/dazeviza/common/CorrectionCategoryTag.qml"_s), "DazEviza.App", 1, 0, "CorrectionCategoryTag");
        qmlRegisterType(QUrl(u"qrc:/dazeviza/common/CorrectionChangeLabel.qml"_s), "DazEviza.App", 1, 0, "CorrectionChangeLabel");
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace dz
