// What every key tap must do, as one test class that takes a backend factory (see
// LoginItemServiceContract.h for the shape). The harness stands for the desktop around the port:
// the user's keyboard, the application in front that receives the keys, the permission.
#pragma once

#include "Platform/KeyTapPort.h"

#include <QList>
#include <QObject>

#include <functional>
#include <memory>

namespace dz::test {

class KeyTapContract : public QObject {
    Q_OBJECT
public:
    class Harness {
    public:
        virtual ~Harness() = default;
        [[nodiscard]] virtual KeyTapPort &port() = 0;
        // Whether the desktop grants the permission a tap needs.
        virtual void setPermission(bool granted) = 0;
        // The user presses and releases the key (a virtual key code) with the modifier flags.
        virtual void pressKey(std::uint16_t keyCode, std::uint64_t flags = 0) = 0;
        // The key-downs the application in front received, in order, once it has at least
        // `count` of them or the desktop had its time (the main thread runs meanwhile).
        [[nodiscard]] virtual QList<std::uint16_t> receivedKeys(qsizetype count) = 0;
    };
    using Factory = std::function<std::unique_ptr<Harness>()>;

    explicit KeyTapContract(Factory factory);

private Q_SLOTS:
    void anArmedStrokeIsHeldOrPassedAsTheHandlerAnswers();
    void theOwnReplayReachesTheApplication();
    void anInvalidatedTapDeliversNothing();
    void isRefusedWithoutThePermission();

private:
    Factory m_factory;
};

} // namespace dz::test
