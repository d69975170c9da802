// The kit's drawn images: the symbols (`ZuvSymbol`, tinted with one colour) and the artwork
// (`ZuvArt`: the mascot's poses and the "Cute..." illustrations), SVG files of the module loaded
// by name and rendered at the size they are drawn. A name without a file draws nothing and is
// logged once.
//
//   ZuvSymbol { name: "arrow.down.circle.fill"; color: "white"; width: 14; height: 14 }
//   ZuvArt { name: "ZezizWave"; width: 92; height: 92 }
#pragma once

#include <QColor>
#include <QQuickPaintedItem>
#include <QPainterPath>
#include <QString>

#include <optional>
#include <QtQml/qqmlregistration.h>

namespace dz {

enum class ZuvImageKind { symbol, art };

// The resource path of a symbol or a piece of art; empty for a name that could climb out of its
// folder (anything but letters, digits, '.', '-' and '_').
[[nodiscard]] QString zuvImagePath(ZuvImageKind kind, const QString &name);
[[nodiscard]] bool zuvImageExists(ZuvImageKind kind, const QString &name);

class ZuvImageItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool found READ found NOTIFY nameChanged)
public:
    ZuvImageItem(ZuvImageKind kind, QQuickItem *parent);

    [[nodiscard]] QString name() const { return m_name; }
    void setName(const QString &name);
    [[nodiscard]] bool found() const { return m_found; }

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void nameChanged();

protected:
    [[nodiscard]] virtual std::optional<QColor> tint() const { return std::nullopt; }

private:
    ZuvImageKind m_kind;
    QString m_name;
    bool m_found = false;
};

class ZuvSymbolItem : public ZuvImageItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ZuvSymbol)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit ZuvSymbolItem(QQuickItem *parent = nullptr);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);

Q_SIGNALS:
    void colorChanged();

protected:
    [[nodiscard]] std::optional<QColor> tint() const override { return m_color; }

private:
    QColor m_color = Qt::black;
};

class ZuvArtItem : public ZuvImageItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(ZuvArt)
public:
    explicit ZuvArtItem(QQuickItem *parent = nullptr);
};

// The speech bubble's tail: a curved point hanging from the top edge, its tip near the left.
class ZezizBubbleTail : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
public:
    explicit ZezizBubbleTail(QQuickItem *parent = nullptr);
    [[nodiscard]] QColor color() const { return m_color; }
    void setColor(const QColor &color);
    void paint(QPainter *painter) override;
    static QPainterPath path(const QRectF &rect);

Q_SIGNALS:
    void colorChanged();

private:
    QColor m_color = Qt::white;
};

} // namespace dz
