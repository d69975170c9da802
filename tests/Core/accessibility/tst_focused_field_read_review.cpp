// The focused-field read from the user's side: a secret field's text, selection and length never
// cross into this process, not even when the field turns secret after it was cached; a window of
// a long document never starts or ends inside a character; the activation throttle keeps its
// 3 s whatever the wall clock does.
#include "support/TestMain.h"

#include "AccessibilityTestSupport.h"

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

// What a read may never ask of a field it turns away for being secret.
const QStringList kTextCalls = {u"AXValue"_s,           u"AXSelectedTextRange"_s, u"AXSelectedText"_s,
                                u"AXNumberOfCharacters"_s, u"AXStringForRange"_s,  u"AXVisibleCharacterRange"_s};

QStringList textCallsOn(const SimulatedDesktop &desktop, const AXElement &element) {
    QStringList made;
    for (const SimulatedCall &call : desktop.calls()) {
        if (call.elementIdentity == element.identity() && kTextCalls.contains(call.label)) {
            made.append(call.label);
        }
    }
    return made;
}

QStringList labelsOn(const SimulatedDesktop &desktop, const AXElement &element) {
    QStringList made;
    for (const SimulatedCall &call : desktop.calls()) {
        if (call.elementIdentity == element.identity()) {
            made.append(call.label);
        }
    }
    return made;
}

std::optional<FocusedFieldSnapshot> poll(AccessibilityFixture &f, bool forceFullText = false) {
    return f.on([&] { return f.service->focusedEditableField(std::nullopt, false, forceFullText, true, false); });
}

// The uptime of the simulated desktop, with a wall date that can be set apart from it.
class WallJumpingClock final : public Clock {
public:
    explicit WallJumpingClock(const Clock &uptime) : m_uptime(uptime) {}
    [[nodiscard]] WallTime wallTime() const override { return m_uptime.wallTime() + m_wallOffset.load(); }
    [[nodiscard]] Duration monotonic() const override { return m_uptime.monotonic(); }
    [[nodiscard]] Duration continuous() const override { return m_uptime.continuous(); }
    void jumpWall(Duration by) { m_wallOffset = m_wallOffset.load() + by; }

protected:
    void schedule(Duration, const std::shared_ptr<detail::SleepState> &state) override {
        state->finish(SleepResult::elapsed);
    }

private:
    const Clock &m_uptime;
    std::atomic<Duration> m_wallOffset{Duration::zero()};
};

// Counts how often host detection looks into an application's folder.
class CountingFolderProbe final : public FolderProbe {
public:
    [[nodiscard]] QStringList entryNames(const QString &) const override { return {}; }
    [[nodiscard]] bool exists(const QString &) const override {
        ++looks;
        return false;
    }
    [[nodiscard]] bool isFolder(const QString &) const override { return false; }
    mutable int looks = 0;
};

bool hasLoneSurrogate(const QString &text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate()) {
                return true;
            }
            ++i;
        } else if (c.isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

} // namespace

class FocusedFieldReadReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A field turned away whatever its text is turned away before its text, selection or length
    // is asked for: over the accessibility bus, asking is already reading the secret.
    void aSecretFieldIsTurnedAwayWithNothingOfItsTextRead_data() {
        QTest::addColumn<QString>("subrole");
        QTest::addColumn<bool>("isProtected");
        QTest::addRow("secure text field") << u"AXSecureTextField"_s << false;
        QTest::addRow("protected content") << QString() << true;
        QTest::addRow("a password subrole") << u"AXPasswordInput"_s << false;
    }
    void aSecretFieldIsTurnedAwayWithNothingOfItsTextRead() {
        QFETCH(QString, subrole);
        QFETCH(bool, isProtected);
        AccessibilityFixture f(true, u"hunter2-secret"_s);
        SimulatedDesktop::TextField setup;
        setup.role = u"AXTextField"_s;
        setup.subrole = subrole;
        setup.isProtected = isProtected;
        setup.value = u"hunter2-secret"_s;
        setup.selection = {3, 4};
        const AXElement secret = f.desktop.addTextField(f.window, setup);
        f.desktop.setFocusedElement(secret);
        f.desktop.clearCalls();

        QVERIFY(!poll(f));
        QCOMPARE(textCallsOn(f.desktop, secret), QStringList());
        const auto failure = f.on([&] { return f.service->focusedFieldFailureMetadata; });
        QCOMPARE(failure.value(u"reason"_s), u"fieldRejected"_s);
        QCOMPARE(failure.value(u"hasSelection"_s), u"unknown"_s);
        QCOMPARE(failure.value(u"reportedDocumentUTF16Count"_s), u"unknown"_s);
        // Announced once, with no content, and remembered: a second poll asks nothing more.
        const auto announced = f.recorder.named(u"focus.changed"_s);
        QCOMPARE(announced.size(), 1);
        QCOMPARE(announced.first().metadata.value(u"accepted"_s), u"false"_s);
        QCOMPARE(announced.first().metadata.value(u"secure"_s), u"true"_s);
        QVERIFY(announced.first().content.isEmpty());
        f.desktop.clearCalls();
        QVERIFY(!poll(f));
        QCOMPARE(labelsOn(f.desktop, secret), QStringList());
        QVERIFY(!f.recorder.writtenBytes().contains("hunter2"));
    }

    // The capability cache remembers a field as a plain text field; when the page turns it into a
    // password input (or gives its identity to another element) the cached answer must not let
    // its text be read.
    void aCachedFieldThatTurnsSecretIsReadAgainAsNew_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("cached");
        QTest::addRow("nothing changes") << QString() << true << true;
        QTest::addRow("the subrole turns secure") << u"secureSubrole"_s << false << false;
        QTest::addRow("the content turns protected") << u"protected"_s << false << false;
        QTest::addRow("the subrole changes to another plain one") << u"otherSubrole"_s << true << false;
    }
    void aCachedFieldThatTurnsSecretIsReadAgainAsNew() {
        QFETCH(QString, change);
        QFETCH(bool, accepted);
        QFETCH(bool, cached);
        AccessibilityFixture f(true, u"my secret pass"_s);
        QVERIFY(poll(f));
        if (change == u"secureSubrole"_s) {
            f.desktop.setAttribute(f.field, u"AXSubrole"_s, AXValue::string(u"AXSecureTextField"_s));
        } else if (change == u"protected"_s) {
            f.desktop.setAttribute(f.field, u"AXProtectedContent"_s, AXValue::boolean(true));
        } else if (change == u"otherSubrole"_s) {
            f.desktop.setAttribute(f.field, u"AXSubrole"_s, AXValue::string(u"AXContentArea"_s));
        }
        f.desktop.clearCalls();
        const auto snapshot = poll(f);
        QCOMPARE(snapshot.has_value(), accepted);
        const QStringList calls = labelsOn(f.desktop, f.field);
        // A cached poll asks only what can change, the secure status among it.
        QVERIFY(calls.contains(u"AXSubrole"_s));
        QVERIFY(calls.contains(u"AXProtectedContent"_s));
        QCOMPARE(calls.contains(u"AXRole"_s), !cached);
        if (!accepted) {
            QCOMPARE(textCallsOn(f.desktop, f.field), QStringList());
            QVERIFY(f.on([&] { return f.service->capabilitiesByElementIdentity.isEmpty(); }));
        } else {
            QCOMPARE(calls.contains(u"AXValue"_s), true);
        }
    }

    // A window of a long document whose start or end falls inside a surrogate pair drops the
    // half character, moving the base offset past a cut at the start.
    void aWindowNeverStartsOrEndsInsideACharacter_data() {
        QTest::addColumn<QList<qsizetype>>("emojiAt");
        QTest::addColumn<qsizetype>("base");
        QTest::addColumn<qsizetype>("length");
        // 20,000 units, the caret at 10,000: the window asked for is 3,000 to 17,000.
        QTest::addRow("no cut") << QList<qsizetype>{3000, 16998} << qsizetype(3000) << qsizetype(14000);
        QTest::addRow("an emoji across the start") << QList<qsizetype>{2999} << qsizetype(3001) << qsizetype(13999);
        QTest::addRow("an emoji across the end") << QList<qsizetype>{16999} << qsizetype(3000) << qsizetype(13999);
        QTest::addRow("emoji across both edges") << QList<qsizetype>{2999, 16999} << qsizetype(3001)
                                                 << qsizetype(13998);
    }
    void aWindowNeverStartsOrEndsInsideACharacter() {
        QFETCH(QList<qsizetype>, emojiAt);
        QFETCH(qsizetype, base);
        QFETCH(qsizetype, length);
        QString document(20000, u'a');
        const QString emoji = u"😀"_s;
        for (const qsizetype at : emojiAt) {
            document.replace(at, 2, emoji);
        }
        QCOMPARE(document.size(), 20000);
        AccessibilityFixture f(true, document);
        f.desktop.userSelect(f.field, {10000, 0});
        const auto snapshot = poll(f);
        QVERIFY(snapshot);
        QCOMPARE(snapshot->textBaseUTF16Offset, base);
        QCOMPARE(snapshot->text.size(), length);
        QCOMPARE(snapshot->documentUTF16Length, 20000);
        QVERIFY(!hasLoneSurrogate(snapshot->text));
        QCOMPARE(snapshot->text, document.mid(base, length));
    }

    // The host cache is bounded by emptying it whole: 256 applications are remembered, the
    // 257th starts it afresh, and the first is then looked at again.
    void theHostCacheIsEmptiedWhenFull() {
        AccessibilityFixture f;
        auto probe = std::make_shared<CountingFolderProbe>();
        const auto host = [&](int index) {
            return f.on([&] {
                f.service->folderProbe = probe;
                return f.service->accessibilityHost(u"org.example.app%1"_s.arg(index),
                                                    u"/opt/app%1"_s.arg(index));
            });
        };
        for (int index = 0; index < 256; ++index) {
            QCOMPARE(host(index), AccessibilityHost::native);
        }
        const int afterFirstSight = probe->looks;
        QVERIFY(afterFirstSight > 0);
        host(0);
        QCOMPARE(probe->looks, afterFirstSight);
        QCOMPARE(f.on([&] { return f.service->hostsByBundleIdentifier.size(); }), qsizetype(256));
        host(256);
        QCOMPARE(f.on([&] { return f.service->hostsByBundleIdentifier.size(); }), qsizetype(1));
        const int afterFlush = probe->looks;
        host(0);
        QVERIFY(probe->looks > afterFlush);
    }

    // The activation throttle of a Chromium browser is 3 s of uptime: the wall clock set back by
    // hours (or forward) changes nothing.
    void theActivationThrottleIgnoresTheWallClock_data() {
        QTest::addColumn<Duration>("wallJump");
        QTest::addRow("wall clock unchanged") << Duration::zero();
        QTest::addRow("wall clock set back five hours") << Duration(-std::chrono::hours(5));
        QTest::addRow("wall clock set forward a day") << Duration(std::chrono::hours(24));
    }
    void theActivationThrottleIgnoresTheWallClock() {
        QFETCH(Duration, wallJump);
        AccessibilityFixture f;
        const AXElement browser = f.desktop.addApplication(
            {.processID = 777, .bundleIdentifier = u"com.google.Chrome"_s, .bundleLocation = QString(), .title = u"Browser"_s});
        const AXElement window = f.desktop.addWindow(browser, u"Page"_s, QRectF(0, 0, 800, 600));
        SimulatedDesktop::TextField setup;
        setup.value = u"Some text"_s;
        const AXElement field = f.desktop.addTextField(window, setup);
        f.desktop.setFocusedElement(field);
        WallJumpingClock clock(f.desktop.uptime());
        f.service.reset();
        f.service = std::make_unique<AccessibilityService>(AccessibilityService::Dependencies{
            f.actor, f.desktop.accessibility(), f.desktop.runningApplications(), f.desktop.keyboard(), clock,
            f.recorder.log});
        const auto requests = [&] {
            qsizetype count = 0;
            for (const SimulatedCall &call : f.desktop.calls()) {
                count += call.processID == 777 && call.label.endsWith(u"AXEnhancedUserInterface"_s) ? 1 : 0;
            }
            f.desktop.clearCalls();
            return count > 0;
        };
        f.desktop.clearCalls();
        poll(f);
        QVERIFY(requests());
        clock.jumpWall(wallJump);
        f.desktop.uptime().advance(std::chrono::seconds(1));
        poll(f);
        QVERIFY(!requests());
        f.desktop.uptime().advance(std::chrono::milliseconds(2100));
        poll(f);
        QVERIFY(requests());
        f.service.reset();
    }
};

DZ_TEST_MAIN(FocusedFieldReadReviewTest)
#include "tst_focused_field_read_review.moc"
