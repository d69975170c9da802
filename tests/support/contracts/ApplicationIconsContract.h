// What every application-icon backend must do, as one test class that takes a backend factory:
// an unknown application has no icon, an installed one is found by its identifier with the icon
// its entry names (a theme name, or an absolute path as a file), and an installation is told.
#pragma once

#include "Platform/ApplicationIcons.h"

#include <QObject>

#include <functional>
#include <memory>

namespace dz::test {

struct ApplicationIconsBackend {
    std::unique_ptr<ApplicationIcons> icons;
    // Installs an application whose entry names `icon`; returns once the backend has been told
    // (false when it never was).
    std::function<bool(const QString &identifier, const QString &icon)> install;
};

class ApplicationIconsContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<ApplicationIconsBackend()>;
    explicit ApplicationIconsContract(Factory factory);

private Q_SLOTS:
    void unknownApplicationHasNoIcon();
    void installedApplicationIsFound();

private:
    Factory m_factory;
};

} // namespace dz::test
