// What every announcer must do, as one test class that takes a backend factory (see
// LoginItemServiceContract.h for the shape). Each call of the factory gives a fresh announcer
// whose listener (a screen reader that runs, or the simulated record) hears every line it is
// asked to speak; `heard` reads what reached the listener so far.
#pragma once

#include "Platform/Announcer.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace dz::test {

struct AnnouncerUnderTest {
    std::unique_ptr<Announcer> announcer;
    std::function<QStringList()> heard;
};

class AnnouncerContract : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<AnnouncerUnderTest()>;
    explicit AnnouncerContract(Factory factory);

private Q_SLOTS:
    void linesReachTheListenerInOrderAndUnchanged();
    void anAnnouncerMayGoRightAfterAnnouncing();

private:
    Factory m_factory;
};

} // namespace dz::test
