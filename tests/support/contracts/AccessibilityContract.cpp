/*
 * Checks an accessibility backend by opening a text field, reading or writing its attributes and
 * comparing the answers. Qt Test calls init() before and cleanup() after each test slot, so each
 * test works on a new fixture from the factory. The tests start alike: openOrSkip() opens the
 * field, and the handles it returns are then passed to the fixture's AccessibilityAPI. Where
 * notifications matter, settle() must run before the received list is judged.
 */
#include "support/contracts/AccessibilityContract.h"


#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace dz::test {

void AccessibilityContract::init() { m_fixture = m_factory(); }

void AccessibilityContract::cleanup() { m_fixture.reset(); }

// A return in here leaves only this helper, not the test, so a field that did not open comes back
// as a default Field and each test checks opened.field before using it.
AccessibilityContractFixture::Field AccessibilityContract::openOrSkip(const QString &text) {
    auto field = m_fixture->openField(text);
    if (!field) {
        qWarning("the backend could not open a test field");
    }
    return field.value_or(AccessibilityContractFixture::Field{});
}

void AccessibilityContract::readsTheFocusedField() {
    const auto opened = openOrSkip(u"Hello wrld\nsecond line"_s);
    QVERIFY(!opened.field.isEmpty());
    AccessibilityAPI &ax = m_fixture->accessibility();
    QVERIFY(ax.isProcessTrusted());

    const auto focused = ax.copyAttributeValue(opened.application, u"AXFocusedUIElement"_s);
    QVERIFY(focused.has_value());
    QVERIFY(focused->elementValue());
    QVERIFY(*focused->elementValue() == opened.field);

    QCOMPARE(ax.copyAttributeValue(opened.field, u"AXRole"_s)->plainText(), u"AXTextArea"_s);
    QCOMPARE(ax.copyAttributeValue(opened.field, u"AXValue"_s)->plainText(), u"Hello wrld\nsecond line"_s);
    const auto selection = ax.copyAttributeValue(opened.field, u"AXSelectedTextRange"_s);
    QVERIFY(selection.has_value());
    // Ranges are start and length in UTF-16 units: 10 for "Hello wrld", 1 for the line break and
    // 11 for "second line" put the caret at 22 with nothing selected.
    QCOMPARE(selection->rangeValue(), (UTF16Range{22, 0}));
    QCOMPARE(ax.copyAttributeValue(opened.field, u"AXNumberOfCharacters"_s)->integerValue(), 22);
    QCOMPARE(ax.processID(opened.field), opened.processID);

    const auto missing = ax.copyAttributeValue(opened.field, u"AXNoSuchAttributeAnywhere"_s);
    QVERIFY(!missing.has_value());
    QCOMPARE(missing.error(), AXError::attributeUnsupported);

    // "Hello " takes units 0 to 5, so start 6 and length 4 cut out "wrld".
    const auto text = ax.copyParameterizedAttributeValue(opened.field, u"AXStringForRange"_s, AXValue::range({6, 4}));
    QVERIFY(text.has_value());
    QCOMPARE(text->plainText(), u"wrld"_s);
}

void AccessibilityContract::settableAttributes() {
    const auto opened = openOrSkip(u"Editable"_s);
    QVERIFY(!opened.field.isEmpty());
    AccessibilityAPI &ax = m_fixture->accessibility();
    QCOMPARE(ax.isAttributeSettable(opened.field, u"AXValue"_s), true);
    QCOMPARE(ax.isAttributeSettable(opened.field, u"AXSelectedTextRange"_s), true);
    QCOMPARE(ax.isAttributeSettable(opened.field, u"AXSelectedText"_s), true);
    // The role is read-only, which also catches a backend that answers true for every attribute.
    QCOMPARE(ax.isAttributeSettable(opened.field, u"AXRole"_s), false);
}

void AccessibilityContract::selectedTextWriteChangesValueAndNotifiesInOrder() {
    const auto opened = openOrSkip(u"Hello wrld today"_s);
    QVERIFY(!opened.field.isEmpty());
    AccessibilityAPI &ax = m_fixture->accessibility();

    // Declared before the observer because the callback holds a reference to it; locals are
    // destroyed in reverse order, so the list outlives the observer.
    QStringList received;
    auto observer = ax.createObserver(opened.processID, [&](const AXElement &element, const QString &name, void *context) {
        // A failed check in the callback leaves only the callback: the failure is recorded, but
        // the name is not appended.
        QVERIFY(element == opened.field);
        QCOMPARE(context, static_cast<void *>(this));
        received.append(name);
    });
    QVERIFY(observer.has_value());
    QCOMPARE((*observer)->addNotification(opened.field, u"AXValueChanged"_s, this), AXError::success);
    QCOMPARE((*observer)->addNotification(opened.field, u"AXSelectedTextChanged"_s, this), AXError::success);
    // Registering the same element and name twice is refused with an error of its own; the first
    // registration stays in force.
    QCOMPARE((*observer)->addNotification(opened.field, u"AXValueChanged"_s, this), AXError::notificationAlreadyRegistered);
    (*observer)->attachToMainThread();

    // Selecting "wrld" sends a selection notification too. It is left to arrive and then cleared,
    // so the list below holds only what the text write causes.
    QCOMPARE(ax.setAttributeValue(opened.field, u"AXSelectedTextRange"_s, AXValue::range({6, 4})), AXError::success);
    m_fixture->settle();
    received.clear();

    QCOMPARE(ax.setAttributeValue(opened.field, u"AXSelectedText"_s, AXValue::string(u"world"_s)), AXError::success);
    QCOMPARE(ax.copyAttributeValue(opened.field, u"AXValue"_s)->plainText(), u"Hello world today"_s);
    // The write replaces the selected range and leaves the caret behind the new text: start 6 plus
    // 5 units of "world" gives 11.
    QCOMPARE(ax.copyAttributeValue(opened.field, u"AXSelectedTextRange"_s)->rangeValue(), (UTF16Range{11, 0}));
    m_fixture->settle();
    // The value changes first and the selection follows. A real toolkit reports the insert and
    // the removal apart, each followed by its caret moves, so repeats of that order are allowed.
    QVERIFY2(!received.isEmpty() && received.first() == u"AXValueChanged"_s &&
                 received.last() == u"AXSelectedTextChanged"_s,
             qPrintable(received.join(u',')));
    for (const QString &name : std::as_const(received)) {
        QVERIFY(name == u"AXValueChanged"_s || name == u"AXSelectedTextChanged"_s);
    }

    // Detached: nothing more arrives.
    (*observer)->detachFromMainThread();
    // Cleared after detaching, so whatever arrived earlier does not count. The next write must
    // still succeed; only its notifications stay away.
    received.clear();
    QCOMPARE(ax.setAttributeValue(opened.field, u"AXSelectedText"_s, AXValue::string(u"!"_s)), AXError::success);
    m_fixture->settle();
    QVERIFY(received.isEmpty());
}

void AccessibilityContract::timeOutAnswersCannotComplete() {
    const auto opened = openOrSkip(u"Stuck"_s);
    QVERIFY(!opened.field.isEmpty());
    if (!m_fixture->makeUnresponsive(opened.processID)) {
        QSKIP("this backend cannot make an application stop answering");
    }
    AccessibilityAPI &ax = m_fixture->accessibility();
    // Set on the very element that is read next, so the read gives up after about 0.2 seconds. The
    // call itself must succeed although the application no longer answers.
    QCOMPARE(ax.setMessagingTimeout(opened.field, 0.2f), AXError::success);
    const auto value = ax.copyAttributeValue(opened.field, u"AXValue"_s);
    QVERIFY(!value.has_value());
    QCOMPARE(value.error(), AXError::cannotComplete);
}

// Handles may outlive their application: reading and writing through one must both report an
// invalid element. Nothing waits after quit(), so the fixture has to return only once the
// application is gone for the API and for the list of running applications.
void AccessibilityContract::quitApplicationAnswersInvalidElement() {
    const auto opened = openOrSkip(u"Gone soon"_s);
    QVERIFY(!opened.field.isEmpty());
    m_fixture->quit(opened.processID);
    AccessibilityAPI &ax = m_fixture->accessibility();
    const auto value = ax.copyAttributeValue(opened.field, u"AXValue"_s);
    QVERIFY(!value.has_value());
    QCOMPARE(value.error(), AXError::invalidUIElement);
    QCOMPARE(ax.setAttributeValue(opened.field, u"AXSelectedText"_s, AXValue::string(u"x"_s)), AXError::invalidUIElement);
    QVERIFY(!m_fixture->runningApplications().bundleIdentifier(opened.processID).has_value());
}

// Reaches one field by two routes, through its application and through the system-wide element.
// Equality and identity() must agree on both handles, and the comparison with the application
// element rules out a backend that calls everything equal.
void AccessibilityContract::twoHandlesOfOneElementShareIdentity() {
    const auto opened = openOrSkip(u"Same"_s);
    QVERIFY(!opened.field.isEmpty());
    AccessibilityAPI &ax = m_fixture->accessibility();
    const auto first = ax.copyAttributeValue(opened.application, u"AXFocusedUIElement"_s);
    const auto second = ax.copyAttributeValue(ax.createSystemWide(), u"AXFocusedUIElement"_s);
    QVERIFY(first && first->elementValue());
    QVERIFY(second && second->elementValue());
    QVERIFY(*first->elementValue() == *second->elementValue());
    QCOMPARE(first->elementValue()->identity(), second->elementValue()->identity());
    QVERIFY(!(*first->elementValue() == opened.application));
    QVERIFY(first->elementValue()->identity() != opened.application.identity());
    QVERIFY(ax.createApplication(opened.processID) == opened.application);
}

void AccessibilityContract::rangeBoundsFollowTheText() {
    const auto opened = openOrSkip(u"abcdef\nghi"_s);
    QVERIFY(!opened.field.isEmpty());
    AccessibilityAPI &ax = m_fixture->accessibility();
    const auto names = ax.copyParameterizedAttributeNames(opened.field);
    QVERIFY(names.has_value());
    QVERIFY(names->contains(u"AXBoundsForRange"_s));

    // A failed query and an answer that is no rectangle both become nullopt, so one check covers
    // the four results.
    auto bounds = [&](UTF16Range range) {
        const auto value = ax.copyParameterizedAttributeValue(opened.field, u"AXBoundsForRange"_s, AXValue::range(range));
        return value ? value->rectValue() : std::nullopt;
    };
    const auto first = bounds({0, 1});
    const auto word = bounds({0, 3});
    const auto caret = bounds({2, 0});
    // Six letters and the line break come before "g", so it sits at offset 7, the first character
    // of the second line.
    const auto nextLine = bounds({7, 1});
    QVERIFY(first && word && caret && nextLine);
    QVERIFY(first->height() > 0 && first->width() > 0);
    QVERIFY(word->width() > first->width());
    QCOMPARE(word->left(), first->left());
    QCOMPARE(caret->width(), 0.0);
    QVERIFY(caret->left() > first->left());
    // The vertical axis grows downwards, so the second line starts at or below the bottom of the
    // first.
    QVERIFY(nextLine->top() >= first->bottom());
}

// One unknown name must not fail the whole batch. The answers keep the order and number of the
// names asked for, with an error entry in the unknown one's place, so callers can match them by
// index.
void AccessibilityContract::batchAnswerCarriesErrorEntries() {
    const auto opened = openOrSkip(u"Batch"_s);
    QVERIFY(!opened.field.isEmpty());
    AccessibilityAPI &ax = m_fixture->accessibility();
    const auto values = ax.copyMultipleAttributeValues(
        opened.field, {u"AXRole"_s, u"AXNoSuchAttributeAnywhere"_s, u"AXValue"_s});
    QVERIFY(values.has_value());
    QCOMPARE(values->size(), std::size_t(3));
    QCOMPARE((*values)[0].plainText(), u"AXTextArea"_s);
    QCOMPARE((*values)[1].kind(), AXValue::Kind::error);
    QCOMPARE((*values)[1].errorValue(), AXError::attributeUnsupported);
    QCOMPARE((*values)[2].plainText(), u"Batch"_s);
}

} // namespace dz::test
