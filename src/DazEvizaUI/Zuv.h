// `Zuv` in QML: the design tokens and serious mode, as attached properties, so every object reads
// the appearance of its engine and the serious mode of its nearest `ZuvSeriousScope` ancestor.
//
//   Rectangle { color: Zuv.card; radius: Zuv.cardRadius }
//   Text { font: Zuv.font(Zuv.Subheadline, Zuv.Heavy); color: Zuv.textPrimary }
//   ZuvDot { visible: Zuv.serious }
//
// (Qt looks a singleton's name up before attached properties, so one name cannot be both: the
// tokens ride on the attached object, which is cheap and made only where `Zuv.` is used.)
#pragma once

#include "DazEvizaUI/ZuvMotion.h"
#include "DazEvizaUI/ZuvTheme.h"
#include "DazEvizaUI/ZuvTypography.h"

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace dz {

class ZuvEnvironment;

// An item below which serious mode is `serious`; the nearest one wins. SeriousModeHost follows
// the user's setting; a panel may set its own.
class ZuvSeriousScope : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool serious READ serious WRITE setSerious NOTIFY seriousChanged)
public:
    explicit ZuvSeriousScope(QQuickItem *parent = nullptr);
    [[nodiscard]] bool serious() const { return m_serious; }
    void setSerious(bool serious);

Q_SIGNALS:
    void seriousChanged();

private:
    bool m_serious = false;
};

class ZuvAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
public:
    explicit ZuvAttached(QObject *attachee);

    Q_PROPERTY(QColor zuv READ zuv NOTIFY appearanceChanged)
    Q_PROPERTY(QColor zuvDeep READ zuvDeep NOTIFY appearanceChanged)
    Q_PROPERTY(QColor zuvNight READ zuvNight NOTIFY appearanceChanged)
    Q_PROPERTY(QColor zuvMint READ zuvMint NOTIFY appearanceChanged)
    Q_PROPERTY(QColor mintDeep READ mintDeep NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textPrimary READ textPrimary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY appearanceChanged)
    Q_PROPERTY(QColor card READ card NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lilac READ lilac NOTIFY appearanceChanged)
    Q_PROPERTY(QColor lavender READ lavender NOTIFY appearanceChanged)
    Q_PROPERTY(QColor sun READ sun NOTIFY appearanceChanged)
    Q_PROPERTY(QColor cream READ cream NOTIFY appearanceChanged)
    Q_PROPERTY(QColor fluff READ fluff NOTIFY appearanceChanged)
    Q_PROPERTY(QColor cherry READ cherry NOTIFY appearanceChanged)
    Q_PROPERTY(QColor sky READ sky NOTIFY appearanceChanged)
    Q_PROPERTY(QColor blush READ blush NOTIFY appearanceChanged)


    Q_PROPERTY(QColor sunDeep READ sunDeep CONSTANT)
    Q_PROPERTY(QColor skyTop READ skyTop CONSTANT)
    Q_PROPERTY(QColor skyMiddle READ skyMiddle CONSTANT)
    Q_PROPERTY(QColor skyBottom READ skyBottom CONSTANT)
    Q_PROPERTY(bool dark READ dark NOTIFY appearanceChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion NOTIFY appearanceChanged)
    Q_PROPERTY(bool serious READ serious NOTIFY seriousChanged)

    Q_PROPERTY(qreal tileRadius READ tileRadius CONSTANT)
    Q_PROPERTY(qreal chipRadius READ chipRadius CONSTANT)
    Q_PROPERTY(qreal inputRadius READ inputRadius CONSTANT)
    Q_PROPERTY(qreal cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(qreal buttonHeight READ buttonHeight CONSTANT)

    Q_PROPERTY(QFont display READ display CONSTANT)
    Q_PROPERTY(QFont title READ title CONSTANT)
    Q_PROPERTY(QFont headline READ headline CONSTANT)
    Q_PROPERTY(QFont body READ body CONSTANT)
    Q_PROPERTY(QFont caption READ caption CONSTANT)

    Q_PROPERTY(QEasingCurve snappyEasing READ snappyEasing CONSTANT)
    Q_PROPERTY(int snappyDuration READ snappyDuration CONSTANT)
    Q_PROPERTY(QEasingCurve springEasing READ springEasing CONSTANT)
    Q_PROPERTY(int springDuration READ springDuration CONSTANT)
    Q_PROPERTY(QEasingCurve pressEasing READ pressEasing CONSTANT)
    Q_PROPERTY(int pressDuration READ pressDuration CONSTANT)
    Q_PROPERTY(QEasingCurve squishInEasing READ squishInEasing CONSTANT)
    Q_PROPERTY(int squishInDuration READ squishInDuration CONSTANT)
    Q_PROPERTY(QEasingCurve squishOutEasing READ squishOutEasing CONSTANT)
    Q_PROPERTY(int squishOutDuration READ squishOutDuration CONSTANT)

    Q_PROPERTY(QUrl site READ site CONSTANT)
    Q_PROPERTY(QUrl privacy READ privacy CONSTANT)
    Q_PROPERTY(QUrl terms READ terms CONSTANT)
    Q_PROPERTY(QUrl support READ support CONSTANT)

    [[nodiscard]] QColor zuv() const { return named(ZuvColorName::zuv); }
    [[nodiscard]] QColor zuvDeep() const { return named(ZuvColorName::zuvDeep); }
    [[nodiscard]] QColor zuvNight() const { return named(ZuvColorName::zuvNight); }
    [[nodiscard]] QColor zuvMint() const { return named(ZuvColorName::zuvMint); }
    [[nodiscard]] QColor mintDeep() const { return named(ZuvColorName::mintDeep); }
    [[nodiscard]] QColor textPrimary() const { return named(ZuvColorName::textPrimary); }
    [[nodiscard]] QColor textSecondary() const { return named(ZuvColorName::textSecondary); }
    [[nodiscard]] QColor card() const { return named(ZuvColorName::card); }
    [[nodiscard]] QColor lilac() const { return named(ZuvColorName::lilac); }
    [[nodiscard]] QColor lavender() const { return named(ZuvColorName::lavender); }
    [[nodiscard]] QColor sun() const { return named(ZuvColorName::sun); }
    [[nodiscard]] QColor cream() const { return named(ZuvColorName::cream); }
    [[nodiscard]] QColor fluff() const { return named(ZuvColorName::fluff); }
    [[nodiscard]] QColor cherry() const { return named(ZuvColorName::cherry); }
    [[nodiscard]] QColor sky() const { return named(ZuvColorName::sky); }
    [[nodiscard]] QColor blush() const { return named(ZuvColorName::blush); }
    [[nodiscard]] QColor sunDeep() const { return zuvColor(sunDeepHex); }
    [[nodiscard]] QColor skyTop() const { return zuvColor(zuvSkyHex[0]); }
    [[nodiscard]] QColor skyMiddle() const { return zuvColor(zuvSkyHex[1]); }
    [[nodiscard]] QColor skyBottom() const { return zuvColor(zuvSkyHex[2]); }
    [[nodiscard]] bool dark() const;
    [[nodiscard]] bool reduceMotion() const;
    [[nodiscard]] bool serious() const { return m_scope && m_scopeSerious; }

    [[nodiscard]] qreal tileRadius() const { return ZuvMetrics::tileRadius; }
    [[nodiscard]] qreal chipRadius() const { return ZuvMetrics::chipRadius; }
    [[nodiscard]] qreal inputRadius() const { return ZuvMetrics::inputRadius; }
    [[nodiscard]] qreal cardRadius() const { return ZuvMetrics::cardRadius; }
    [[nodiscard]] qreal buttonHeight() const { return ZuvMetrics::buttonHeight; }

    [[nodiscard]] QFont display() const { return zuvDisplay(); }
    [[nodiscard]] QFont title() const { return zuvTitle(); }
    [[nodiscard]] QFont headline() const { return zuvHeadline(); }
    [[nodiscard]] QFont body() const { return zuvBody(); }
    [[nodiscard]] QFont caption() const { return zuvCaption(); }

    [[nodiscard]] QEasingCurve snappyEasing() const { return springCurve(ZuvSpringKind::snappy); }
    [[nodiscard]] int snappyDuration() const { return springDurationMilliseconds(ZuvSpringKind::snappy); }
    [[nodiscard]] QEasingCurve springEasing() const { return springCurve(ZuvSpringKind::spring); }
    [[nodiscard]] int springDuration() const { return springDurationMilliseconds(ZuvSpringKind::spring); }
    [[nodiscard]] QEasingCurve pressEasing() const { return springCurve(ZuvSpringKind::buttonPress); }
    [[nodiscard]] int pressDuration() const { return springDurationMilliseconds(ZuvSpringKind::buttonPress); }
    [[nodiscard]] QEasingCurve squishInEasing() const { return springCurve(ZuvSpringKind::squishIn); }
    [[nodiscard]] int squishInDuration() const { return springDurationMilliseconds(ZuvSpringKind::squishIn); }
    [[nodiscard]] QEasingCurve squishOutEasing() const { return springCurve(ZuvSpringKind::squishOut); }
    [[nodiscard]] int squishOutDuration() const { return springDurationMilliseconds(ZuvSpringKind::squishOut); }

    [[nodiscard]] QUrl site() const { return ZuvLinks::site(); }
    [[nodiscard]] QUrl privacy() const { return ZuvLinks::privacy(); }
    [[nodiscard]] QUrl terms() const { return ZuvLinks::terms(); }
    [[nodiscard]] QUrl support() const { return ZuvLinks::support(); }

    // A text style and weight (the `Zuv` enumerations) as the kit's rounded font.
    Q_INVOKABLE QFont font(int style, int weight) const;
    Q_INVOKABLE QFont fontOfSize(qreal pixelSize, int weight) const;
    // The colour of the low 24 bits of `hex` at `alpha`.
    Q_INVOKABLE QColor color(double hex, double alpha = 1.0) const;
    // A light/dark pair resolved for the current appearance.
    Q_INVOKABLE QColor pair(double light, double dark) const;
    // A named colour ("card", "textPrimary", ...) in the given appearance, whatever the current
    // one (a view that always draws light on the sky); an unknown name is transparent.
    Q_INVOKABLE QColor tokenIn(const QString &name, bool dark) const;
    // `color` at `saturation` (disabled controls draw at 0.3).
    Q_INVOKABLE QColor saturated(const QColor &color, double saturation) const { return zuvSaturated(color, saturation); }
    // The kit's shared texts.
    Q_INVOKABLE QString copyFix() const;
    Q_INVOKABLE QString copySkip() const;
    Q_INVOKABLE QString copyAlwaysIgnore() const;
    Q_INVOKABLE QString copyFixAll(double count) const;
    Q_INVOKABLE QString copyStreak(double days) const;

Q_SIGNALS:
    void appearanceChanged();
    void seriousChanged();

private:
    [[nodiscard]] QColor named(ZuvColorName name) const { return zuvNamedColor(name, dark()); }
    void findScope();

    QObject *m_attachee;
    QPointer<ZuvEnvironment> m_environment;
    // The scope as a plain object, its value kept here: while a tree is torn down the scope may
    // already be only a QQuickItem, which must not be read as a scope.
    QPointer<QObject> m_scope;
    bool m_scopeSerious = false;
    QMetaObject::Connection m_scopeConnection;
    // The attachee and each item between it and its scope: moving any of them may change the scope.
    QList<QMetaObject::Connection> m_chain;
};

class Zuv : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Zuv only carries attached tokens")
    QML_ATTACHED(dz::ZuvAttached)
public:
    enum TextStyle { LargeTitle, Title, Title2, Title3, Headline, Body, Callout, Subheadline, Footnote, Caption, Caption2 };
    Q_ENUM(TextStyle)
    enum Weight { UltraLight, Thin, Light, Regular, Medium, Semibold, Bold, Heavy, Black };
    Q_ENUM(Weight)

    using QObject::QObject;
    static ZuvAttached *qmlAttachedProperties(QObject *object);
};

} // namespace dz
