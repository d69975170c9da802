// What every login item backend must do, as one test class that takes a backend factory:
//
//   class XdgAutostartTest : public dz::test::LoginItemServiceContract {
//       Q_OBJECT
//   public:
//       XdgAutostartTest() : LoginItemServiceContract([this] { return makeService(); }) {}
//   private Q_SLOTS:
//       void somethingOnlyThisBackendDoes();
//   };
//
// The contract's slots run before the derived class's own. Each call of the factory gives a
// fresh service with nothing registered.
#pragma once

#include "Platform/LoginItemService.h"

#include <QObject>

#include <functional>
#include <memory>

namespace dz::test {

class LoginItemServiceContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::shared_ptr<LoginItemService>()>;
    explicit LoginItemServiceContract(Factory factory);

private Q_SLOTS:
    void freshServiceIsNotRegistered();
    void registrationLifecycle();
    void unregisteringWhatIsNotThereSucceeds();
    void statusFromAnotherThread();

private:
    Factory m_factory;
};

} // namespace dz::test
