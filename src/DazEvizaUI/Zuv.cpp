/*
 * Backs the attached `Zuv` object: it ties an object to its engine's appearance and to its nearest
 * serious scope, and turns loose QML numbers into values the theme functions take. Appearance is
 * read through on each call, while the scope's value is cached and refreshed by signals. The scope
 * is searched for at construction and, for visual items, again whenever the path up to it changes.
 */
#include "DazEvizaUI/Zuv.h"

#include "DazEvizaUI/ZuvCopy.h"
#include "DazEvizaUI/ZuvEnvironment.h"

#include <algorithm>
#include <cmath>

namespace dz {

namespace {

quint32 hexOf(double value) {
    if (std::isnan(value) || value < 0) {
        return 0;
    }
    // Converting a double beyond the integer's range is undefined, so the value is first capped at
    // the largest double below 2^64. The mask then keeps the low 24 bits: 0x1FF8800 becomes
    // 0xFF8800.
    return static_cast<quint32>(static_cast<quint64>(std::min(value, 18446744073709549568.0)) & 0xFFFFFFu);
}

qint64 countOf(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // The bounds lie just inside the range of qint64, so the cast is defined for infinities too.
    return static_cast<qint64>(std::clamp(value, -9.0e18, 9.0e18));
}

} // namespace

ZuvSeriousScope::ZuvSeriousScope(QQuickItem *parent) : QQuickItem(parent) {}

void ZuvSeriousScope::setSerious(bool serious) {
    if (m_serious != serious) {
        m_serious = serious;
        Q_EMIT seriousChanged();
    }
}

ZuvAttached::ZuvAttached(QObject *attachee)
    : QObject(attachee), m_attachee(attachee), m_environment(ZuvEnvironment::of(attachee)) {
    if (m_environment && m_environment->appearance()) {
        connect(m_environment->appearance(), &Appearance::changed, this, &ZuvAttached::appearanceChanged);
    }
    findScope();
}

// Without an environment or appearance the light colours are used.
bool ZuvAttached::dark() const {
    return m_environment && m_environment->appearance() && m_environment->appearance()->isDark();
}

bool ZuvAttached::reduceMotion() const {
    return m_environment && m_environment->appearance() && m_environment->appearance()->reduceMotion();
}

void ZuvAttached::findScope() {
    const bool was = serious();
    ZuvSeriousScope *found = nullptr;
    // Items look up their visual parents (an item taken out of the tree, as while a tree is torn
    // down, has no scope); other objects look up their object parents.
    if (auto *item = qobject_cast<QQuickItem *>(m_attachee)) {
        // The path may have changed, so all its connections are dropped and made afresh; old ones
        // would keep reacting to items that are no longer ancestors.
        for (const auto &connection : std::as_const(m_chain)) {
            disconnect(connection);
        }
        m_chain.clear();
        // The walk starts at the item itself, so a scope that uses `Zuv` reads its own value. The
        // scope found is not watched for moves, as it stays the nearest one wherever it goes.
        for (QQuickItem *at = item; at && !found; at = at->parentItem()) {
            found = qobject_cast<ZuvSeriousScope *>(at);
            if (!found) {
                // A page made first and put under its host later moves only its own root.
                m_chain.append(connect(at, &QQuickItem::parentChanged, this, &ZuvAttached::findScope));
            }
        }
    } else {
        // No parent changes are watched on this branch, so such an object keeps the scope found at
        // construction.
        for (QObject *at = m_attachee; at && !found; at = at->parent()) {
            found = qobject_cast<ZuvSeriousScope *>(at);
        }
    }
    if (found != m_scope.data()) {
        disconnect(m_scopeConnection);
        m_scope = found;
        m_scopeSerious = found && found->serious();
        if (found) {
            m_scopeConnection = connect(found, &ZuvSeriousScope::seriousChanged, this, [this, found] {
                m_scopeSerious = found->serious();
                Q_EMIT seriousChanged();
            });
        }
    }
    // Compares values, not scopes: moving from one serious scope to another signals nothing.
    if (serious() != was) {
        Q_EMIT seriousChanged();
    }
}

QFont ZuvAttached::font(int style, int weight) const {
    const int s = std::clamp(style, 0, static_cast<int>(ZuvTextStyle::caption2));
    const int w = std::clamp(weight, 0, static_cast<int>(ZuvWeight::black));
    return zuvFont(static_cast<ZuvTextStyle>(s), static_cast<ZuvWeight>(w));
}

QFont ZuvAttached::fontOfSize(qreal pixelSize, int weight) const {
    const int w = std::clamp(weight, 0, static_cast<int>(ZuvWeight::black));
    // NaN would pass through the clamp, so it gets 13 pixels instead.
    return zuvFontOfSize(std::isnan(pixelSize) ? 13.0 : std::clamp(pixelSize, 1.0, 512.0), static_cast<ZuvWeight>(w));
}

QColor ZuvAttached::color(double hex, double alpha) const {
    return zuvColor(hexOf(hex), alpha);
}

QColor ZuvAttached::pair(double light, double dark) const {
    // The parameter `dark` hides the method of that name, hence this->.
    return zuvResolve(ZuvColorPair{hexOf(light), hexOf(dark)}, this->dark() ? ZuvColorScheme::dark : ZuvColorScheme::light);
}

QColor ZuvAttached::tokenIn(const QString &name, bool dark) const {
    const auto known = zuvColorNameFromToken(name);
    return known ? zuvNamedColor(*known, dark) : QColor(Qt::transparent);
}

QString ZuvAttached::copyFix() const { return ZuvCopy::fix(); }
QString ZuvAttached::copySkip() const { return ZuvCopy::skip(); }
QString ZuvAttached::copyAlwaysIgnore() const { return ZuvCopy::alwaysIgnore(); }
QString ZuvAttached::copyFixAll(double count) const { return ZuvCopy::fixAll(countOf(count)); }
QString ZuvAttached::copyStreak(double days) const { return ZuvCopy::streak(countOf(days)); }

ZuvAttached *Zuv::qmlAttachedProperties(QObject *object) {
    // The attachee becomes the parent and so deletes the attached object with itself.
    return new ZuvAttached(object);
}

} // namespace dz
