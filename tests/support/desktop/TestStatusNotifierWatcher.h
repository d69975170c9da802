// A StatusNotifierWatcher and host of the test's own on the session bus (the fixture's private
// bus), as a panel runs one: it takes items' registrations, reads an item's properties and calls
// its methods the way a panel does when the user clicks. Its own connection, so the item under
// test talks to it as to another process.
//
//   dz::test::TestStatusNotifierWatcher watcher;
//   QVERIFY(watcher.start());
//   QVERIFY(settleUntil([&] { return watcher.registrations().size() == 1; }));
//   QList<QImage> icons = watcher.iconPixmaps(watcher.registrations().first());
//   watcher.call(service, u"Activate"_s, {5000, -40});
//   watcher.stop();                       // the panel goes away; start() brings it back
#pragma once

#include "support/desktop/TestDesktop.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QImage>

namespace dz::test {

class TestStatusNotifierWatcher final : public QDBusVirtualObject {
public:
    static inline const QString service = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString path = QStringLiteral("/StatusNotifierWatcher");

    TestStatusNotifierWatcher() = default;
    ~TestStatusNotifierWatcher() override {
        stop();
        QDBusConnection::disconnectFromBus(connectionName());
    }

    bool start() {
        QDBusConnection bus = connection();
        if (!bus.isConnected() ||
            !bus.registerVirtualObject(path, this, QDBusConnection::SingleNode)) {
            return false;
        }
        return bus.registerService(service);
    }
    void stop() {
        QDBusConnection bus = connection();
        bus.unregisterService(service);
        bus.unregisterObject(path);
    }

    // Every RegisterStatusNotifierItem as the item named itself, in order (repeats kept).
    [[nodiscard]] const QStringList &registrations() const { return m_registrations; }

    // The item's IconPixmap, each (width, height, ARGB32 in network byte order) as an image;
    // nothing when the answer does not arrive or has another shape.
    QList<QImage> iconPixmaps(const QString &item) {
        const QDBusMessage answer = await(QDBusMessage::createMethodCall(
            item, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"))
                                              << QStringLiteral("org.kde.StatusNotifierItem")
                                              << QStringLiteral("IconPixmap"));
        QList<QImage> images;
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 1) {
            return images;
        }
        const QVariant value = qvariant_cast<QDBusVariant>(answer.arguments().first()).variant();
        if (!value.canConvert<QDBusArgument>() ||
            value.value<QDBusArgument>().currentSignature() != QStringLiteral("a(iiay)")) {
            return images;
        }
        const QDBusArgument argument = value.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            int width = 0;
            int height = 0;
            QByteArray bytes;
            argument.beginStructure();
            argument >> width >> height >> bytes;
            argument.endStructure();
            if (width <= 0 || height <= 0 || bytes.size() != qsizetype(width) * height * 4) {
                return {};
            }
            QImage image(width, height, QImage::Format_ARGB32);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const auto *p = reinterpret_cast<const uchar *>(bytes.constData()) + (y * width + x) * 4;
                    image.setPixel(x, y, qRgba(p[1], p[2], p[3], p[0]));
                }
            }
            images.append(image);
        }
        argument.endArray();
        return images;
    }

    // Calls a method of the item as a panel does and waits for the answer (the item lives in
    // this process: its handler runs while the loop turns).
    QDBusMessage call(const QString &item, const QString &method, const QVariantList &arguments) {
        QDBusMessage message = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                              QStringLiteral("org.kde.StatusNotifierItem"), method);
        message.setArguments(arguments);
        return await(message);
    }

    QString introspect(const QString &) const override {
        return QStringLiteral("<interface name=\"org.kde.StatusNotifierWatcher\">"
                              "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" "
                              "direction=\"in\"/></method>"
                              "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
                              "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
                              "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
                              "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
                              "</interface>");
    }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &bus) override {
        if (message.interface() == service && message.member() == QStringLiteral("RegisterStatusNotifierItem")) {
            if (message.arguments().size() != 1 || message.arguments().first().userType() != QMetaType::QString) {
                bus.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("one name expected")));
                return true;
            }
            // A name, or an object path on the caller's own connection.
            QString item = message.arguments().first().toString();
            if (item.startsWith(u'/')) {
                item = message.service();
            }
            m_registrations.append(item);
            bus.send(message.createReply());
            bus.send(QDBusMessage::createSignal(path, service, QStringLiteral("StatusNotifierItemRegistered")) << item);
            return true;
        }
        if (message.interface() == QStringLiteral("org.freedesktop.DBus.Properties") &&
            message.member() == QStringLiteral("Get") && message.arguments().size() == 2) {
            const QString name = message.arguments().at(1).toString();
            QVariant value;
            if (name == QStringLiteral("RegisteredStatusNotifierItems")) {
                value = QStringList(m_registrations);
            } else if (name == QStringLiteral("IsStatusNotifierHostRegistered")) {
                value = true;
            } else if (name == QStringLiteral("ProtocolVersion")) {
                value = 0;
            } else {
                bus.send(message.createErrorReply(QDBusError::UnknownProperty, name));
                return true;
            }
            bus.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        return false;
    }

private:
    static QString connectionName() { return QStringLiteral("dz-test-status-notifier-watcher"); }
    static QDBusConnection connection() {
        return QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName());
    }
    static QDBusMessage await(const QDBusMessage &message) {
        QDBusPendingCall pending = connection().asyncCall(message, 5000);
        settleUntil([&] { return pending.isFinished(); }, 6000);
        return pending.isFinished() ? pending.reply() : QDBusMessage();
    }

    QStringList m_registrations;
};

} // namespace dz::test
