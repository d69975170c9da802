// The pasteboard and keyboard-layout contracts against the simulated backends and the stand-ins
// of a desktop without them, and what the simulated ones let a test script.
#include "Platform/Simulated/SimulatedKeyboardLayout.h"
#include "Platform/Simulated/SimulatedPasteboard.h"
#include "support/TestMain.h"
#include "support/contracts/PasteboardContract.h"

using namespace Qt::Literals::StringLiterals;
using dz::SimulatedKeyboardLayout;
using dz::SimulatedPasteboard;

// Puts the simulated and the unavailable backends of the pasteboard and the keyboard layout
// through their shared contracts, then tests what only the simulated ones offer. Each contract
// suite just supplies a factory for its backend. The last suite scripts copies, write failures,
// layout switches and unreadable layouts. The optional key code is registered as a metatype so
// that it can be a test data column.
Q_DECLARE_METATYPE(std::optional<std::uint16_t>)

class SimulatedPasteboardContract : public dz::test::PasteboardContract {
    Q_OBJECT
public:
    SimulatedPasteboardContract() : PasteboardContract([] { return std::make_unique<SimulatedPasteboard>(); }) {}
};

class UnavailablePasteboardContract : public dz::test::PasteboardContract {
    Q_OBJECT
public:
    UnavailablePasteboardContract() : PasteboardContract([] { return std::make_unique<dz::UnavailablePasteboard>(); }) {}
};

class SimulatedKeyboardLayoutContract : public dz::test::KeyboardLayoutContract {
    Q_OBJECT
public:
    SimulatedKeyboardLayoutContract()
        : KeyboardLayoutContract([] { return std::make_unique<SimulatedKeyboardLayout>(); }) {}
};

class UnavailableKeyboardLayoutContract : public dz::test::KeyboardLayoutContract {
    Q_OBJECT
public:
    UnavailableKeyboardLayoutContract()
        : KeyboardLayoutContract([] { return std::make_unique<dz::UnavailableKeyboardLayout>(); }) {}
};

class SimulatedPasteboardTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void scriptedCopiesAndFailures() {
        SimulatedPasteboard pasteboard;
        pasteboard.userCopyText(u"mine"_s);
        QCOMPARE(pasteboard.changeCount(), 1);
        QCOMPARE(pasteboard.plainText(), std::optional(u"mine"_s));
        pasteboard.remoteCopyText(u"from the phone"_s);
        QCOMPARE(pasteboard.changeCount(), 2);
        // A remote copy is told from a local one by an extra type on its first item.
        QVERIFY(pasteboard.items().value(0).contains(QString(SimulatedPasteboard::remoteClipboardType)));
        // Only the next write fails; the one after it succeeds again.
        pasteboard.failWrites(1);
        QVERIFY(!pasteboard.clearAndWrite({{{QString(dz::Pasteboard::plainTextType), "x"}}}));
        // A failed write has already cleared the pasteboard, so the text copied before it is lost.
        QVERIFY(pasteboard.items().isEmpty());
        QCOMPARE(pasteboard.plainText(), std::optional<QString>());
        QVERIFY(pasteboard.clearAndWrite({{{QString(dz::Pasteboard::plainTextType), "x"}}}));
        // Both writes count, the failed one included, while the two scripted copies do not.
        QCOMPARE(pasteboard.writeCount(), 2);
        // Two copies make 2, the clearing in the failed write makes 3 and the good write makes 4.
        QCOMPARE(pasteboard.changeCount(), 4);
    }

    void layouts_data() {
        QTest::addColumn<QString>("inputSource"); // empty: the current one
        QTest::addColumn<QChar>("character");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<std::optional<std::uint16_t>>("keyCode");
        QTest::addRow("v on US") << QString() << QChar(u'v') << false << std::optional<std::uint16_t>(9);
        QTest::addRow("V needs Shift") << QString() << QChar(u'V') << true << std::optional<std::uint16_t>(9);
        // A character that needs Shift has no key when Shift is not allowed for, so the caller
        // gets no code rather than the one for "v".
        QTest::addRow("V without Shift: no key") << QString() << QChar(u'V') << false << std::optional<std::uint16_t>();
        QTest::addRow("d on US") << QString() << QChar(u'd') << false << std::optional<std::uint16_t>(2);
        QTest::addRow("no v on Russian") << QString(SimulatedKeyboardLayout::russian) << QChar(u'v') << false
                                         << std::optional<std::uint16_t>();
        // Key 9 is the same physical key as "v" on the US layout; here it yields the Cyrillic
        // letter.
        QTest::addRow("m-shaped key 9 on Russian") << QString(SimulatedKeyboardLayout::russian) << QChar(u'\u043c')
                                                   << false << std::optional<std::uint16_t>(9);
    }
    void layouts() {
        QFETCH(QString, inputSource);
        QFETCH(QChar, character);
        QFETCH(bool, shift);
        QFETCH(std::optional<std::uint16_t>, keyCode);
        SimulatedKeyboardLayout layout;
        // An empty cell becomes no source at all, which asks for the current layout.
        const auto source = inputSource.isEmpty() ? std::nullopt : std::optional(inputSource);
        QCOMPARE(layout.keyCode(character, source, shift), keyCode);
    }

    void currentAndUnreadableLayouts() {
        SimulatedKeyboardLayout layout;
        layout.setCurrent(SimulatedKeyboardLayout::russian);
        // With no source named the lookup follows the switch to Russian, where "v" has no key.
        QCOMPARE(layout.keyCode(u'v', std::nullopt, false), std::optional<std::uint16_t>());
        // Naming a source overrides the current layout, so "v" is found on US although Russian is
        // active.
        QCOMPARE(layout.keyCode(u'v', QString(SimulatedKeyboardLayout::us), false), std::optional<std::uint16_t>(9));
        layout.setUnreadable(true);
        // Unreadable layouts fail even for a named source that worked a moment ago.
        QCOMPARE(layout.keyCode(u'v', QString(SimulatedKeyboardLayout::us), false), std::optional<std::uint16_t>());
    }
};


DZ_TEST_MAIN_SUITES(SimulatedPasteboardContract, UnavailablePasteboardContract, SimulatedKeyboardLayoutContract,
                    UnavailableKeyboardLayoutContract, SimulatedPasteboardTest)
#include "tst_pasteboard.moc"
