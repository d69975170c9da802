// What every user defaults backend must do, as one test class that takes a backend factory
// (derive from it and pass the factory; see LoginItemServiceContract.h for the shape). The
// factory gets a private folder for the files a backend keeps and returns an empty store.
#pragma once

#include "DazEvizaCore/Files/UserDefaults.h"

#include <QObject>

#include <functional>
#include <memory>

namespace dz::test {

class UserDefaultsContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<std::shared_ptr<UserDefaults>(const QString &folder)>;
    explicit UserDefaultsContract(Factory factory);

private Q_SLOTS:
    void absentKeyReadsAsNothing();
    void everyTypeReadsBackAsStored_data();
    void everyTypeReadsBackAsStored();
    void setReplacesValueAndType();
    void writersOnManyThreadsLoseNothing();

private:
    Factory m_factory;
};

} // namespace dz::test
