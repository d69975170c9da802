// What every notification center must do, as one test class that takes a backend factory (see
// LoginItemServiceContract.h for the shape). Each call of the factory gives a fresh center with
// nothing pending and no permission asked for, on a manual clock the test moves; the backend's
// own ways to wait for a shown notification and to tap one come with it.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "Platform/UserNotificationCenter.h"

#include <QObject>

#include <functional>
#include <memory>

namespace dz::test {

struct UserNotificationCenterUnderTest {
    // Declared first: the center goes before its clock.
    std::shared_ptr<ManualClock> clock;
    std::shared_ptr<UserNotificationCenter> center;
    // Whether the request of that identifier is on screen now (a backend may wait for it).
    std::function<bool(const QString &identifier)> waitUntilShown;
    // Taps the notification of that identifier on screen and waits until the center has reported
    // the delegate's completion; false when that did not happen.
    std::function<bool(const QString &identifier)> tap;
};

class UserNotificationCenterContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<UserNotificationCenterUnderTest()>;
    explicit UserNotificationCenterContract(Factory factory);

private Q_SLOTS:
    void permissionIsNotDeterminedUntilAskedFor();
    void addReplacesByIdentifierAndRemovesWhatIsNamed();
    void aDueRequestIsShownAndCanBeRemoved();
    void aTapReachesTheDelegateWithThePayload();

private:
    Factory m_factory;
};

} // namespace dz::test
