// The contract every accessibility backend keeps, as one Qt Test class that takes a backend
// factory. The simulated desktop runs it in tests/Platform/platform; the Linux backend runs the
// same class against its headless desktop.
//
//   class SimulatedFixture : public dz::test::AccessibilityContractFixture { ... };
//   dz::test::AccessibilityContract contract([] { return std::make_unique<SimulatedFixture>(); });
//   QTest::qExec(&contract, argc, argv);
//
// A fixture that cannot do something (make an application hang, say) answers false and the
// test is skipped with the reason, never passed.
#pragma once

#include "Platform/AccessibilityAPI.h"
#include "Platform/RunningApplications.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace dz::test {

class AccessibilityContractFixture {
public:
    struct Field {
        std::int32_t processID = 0;
        AXElement application;
        AXElement field; // focused, multi-line, editable, caret at the end of its text
    };

    virtual ~AccessibilityContractFixture() = default;
    virtual AccessibilityAPI &accessibility() = 0;
    virtual RunningApplications &runningApplications() = 0;
    // Starts an application in front with one focused text area holding `text`.
    virtual std::optional<Field> openField(const QString &text) = 0;
    // Makes the application stop answering; false when the backend cannot.
    virtual bool makeUnresponsive(std::int32_t processID) = 0;
    virtual void quit(std::int32_t processID) = 0;
    // Lets notifications posted so far reach the main thread.
    virtual void settle() = 0;
};

using AccessibilityFixtureFactory = std::function<std::unique_ptr<AccessibilityContractFixture>()>;

class AccessibilityContract : public QObject {
    Q_OBJECT
public:
    explicit AccessibilityContract(AccessibilityFixtureFactory factory, QObject *parent = nullptr)
        : QObject(parent), m_factory(std::move(factory)) {}

private Q_SLOTS:
    void init();
    void cleanup();

    void readsTheFocusedField();
    void settableAttributes();
    void selectedTextWriteChangesValueAndNotifiesInOrder();
    void timeOutAnswersCannotComplete();
    void quitApplicationAnswersInvalidElement();
    void twoHandlesOfOneElementShareIdentity();
    void rangeBoundsFollowTheText();
    void batchAnswerCarriesErrorEntries();

private:
    AccessibilityContractFixture::Field openOrSkip(const QString &text);

    AccessibilityFixtureFactory m_factory;
    std::unique_ptr<AccessibilityContractFixture> m_fixture;
};

} // namespace dz::test
