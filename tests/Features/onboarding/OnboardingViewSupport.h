// The onboarding window on the offscreen platform for the view and gallery tests: the kit's
// engine, real preferences, a recording app shell, a practice check answered from a list the
// test sets (no service), and the window itself.
#pragma once

#include "Core/Persistence/PreferencesStore.h"
#include "Features/Common/SeriousModeHost.h"
#include "Features/Onboarding/OnboardingViews.h"
#include "Features/Onboarding/OnboardingWindow.h"
#include "Platform/Simulated/SimulatedApplicationIcons.h"
#include "Platform/Simulated/SimulatedDesktop.h"
#include "Platform/Simulated/SimulatedLoginItemService.h"
#include "support/LogRecorder.h"
#include "support/onboarding/RecordingShell.h"
#include "support/ui/Gallery.h"

#include <QTest>

namespace dz::test {

// The range length comes from `original.size()`, which counts UTF-16 units, so `original` has to
// be spelled exactly as it stands in the text. "cant" at location 2 gives the range {2, 4}.
inline Correction practiceFinding(const QString &id, qint64 location, const QString &original,
                                  const QString &replacement, CorrectionCategory category = CorrectionCategory::spelling) {
    Correction c;
    c.id = id;
    c.rangeUTF16 = {location, original.size()};
    c.original = original;
    c.replacement = replacement;
    c.category = category;
    c.source = CorrectionSource::ai;
    return c;
}

// The practice text's own typos, as a service would find them.
inline QList<Correction> practiceFindings(int count) {
    // Locations are fixed offsets into the practice text, in ascending order and without overlap:
    // "beleive" covers 7 to 13 and "its" starts at 15. If the wording of that text changes, these
    // offsets have to move with it.
    const QList<Correction> all{
        practiceFinding(QStringLiteral("f1"), 0, QStringLiteral("i"), QStringLiteral("I"), CorrectionCategory::grammar),
        practiceFinding(QStringLiteral("f2"), 2, QStringLiteral("cant"), QStringLiteral("can’t"), CorrectionCategory::punctuation),
        practiceFinding(QStringLiteral("f3"), 7, QStringLiteral("beleive"), QStringLiteral("believe")),
        practiceFinding(QStringLiteral("f4"), 15, QStringLiteral("its"), QStringLiteral("it’s"), CorrectionCategory::grammar),
        practiceFinding(QStringLiteral("f5"), 53, QStringLiteral("tomorow"), QStringLiteral("tomorrow")),
    };
    // Takes findings from the front, so 2 yields f1 and f2, 0 yields an empty list, and a count
    // above five yields all five.
    return all.mid(0, count);
}

// Callbacks built here capture `this`, so the harness has to stay at one address; its unique
// pointers and declared destructor leave it neither copyable nor movable. Construction prepares
// the preferences and the flow, while the window exists only after `open()`, which the lookup,
// click and grab helpers rely on.
struct OnboardingHarness {
    // Declared first because the recorder and the login service take its clock in their own
    // initialisers; it is also destroyed last.
    std::unique_ptr<KitEngine> kit = std::make_unique<KitEngine>();
    LogRecorder recorder{kit->clock()};
    std::shared_ptr<InMemoryUserDefaults> defaults = std::make_shared<InMemoryUserDefaults>();
    std::shared_ptr<SimulatedLoginItemService> loginService =
        std::make_shared<SimulatedLoginItemService>(std::make_shared<SimulatedDesktop>(kit->clock()));
    std::unique_ptr<PreferencesStore> preferences;
    RecordingShell shell;
    // The callbacks read these two flags at each call, so a test can change them while the window
    // is open.
    bool signedIn = false;
    bool trusted = false;
    int completions = 0;
    // What the next practice check answers; absent: the check never answers.
    std::optional<QList<Correction>> answer = QList<Correction>{};
    // When set, this takes precedence over `answer`, and the check ends as an HTTP 500 error
    // carrying this text.
    std::optional<QString> failure;
    std::shared_ptr<OnboardingFlow> flow;
    std::unique_ptr<OnboardingWindow> window;

    explicit OnboardingHarness(OnboardingStep step = OnboardingStep::meet) {
        setUpCommonEngine(kit->engine(), std::make_shared<SimulatedApplicationIcons>());
        registerOnboardingViews();
        PreferencesStore::Context context;
        // A fixed locale and UTC keep results independent of the machine running the tests.
        context.calendar = [] { return *Calendar::make(QStringLiteral("en_US"), QStringLiteral("UTC")); };
        context.locale = [] { return QLocale(QStringLiteral("en_US")); };
        preferences = std::make_unique<PreferencesStore>(defaults, LoginItem::main(loginService), kit->clock(), context);
        // The step is stored before the flow is built, so the flow never sees preferences without
        // it.
        preferences->setOnboardingStep(step);
        flow = std::make_shared<OnboardingFlow>(OnboardingFlow::Dependencies{
            .clock = kit->clock(),
            .preferences = *preferences,
            .isSignedIn = [this] { return signedIn; },
            .log = recorder.log,
            .trustCheck = [this] { return trusted; },
            .completeOnboarding = [this] { ++completions; },
        });
    }
    // The window goes first because it shares the flow, and both go while the flags, recorder and
    // kit their callbacks use are still alive.
    ~OnboardingHarness() {
        window.reset();
        flow.reset();
    }

    // A static function with parameters rather than a capturing coroutine lambda: `self` and the
    // request are copied into the coroutine frame and don't depend on the calling lambda's
    // lifetime. The harness itself must still outlive the task.
    static QCoro::Task<PracticeChecker::Result> answerFrom(OnboardingHarness *self, CorrectionRequest request) {
        if (self->failure) {
            co_return co_await PracticeChecker::failedCheck(
                CorrectionClientError(CorrectionAPIError::http(500, *self->failure, std::nullopt)));
        }
        CorrectionResponse response;
        response.requestId = request.requestId;
        response.corrections = self->answer.value_or(QList<Correction>{});
        co_return response;
    }

    // Returns false if the window isn't exposed within Qt's default timeout. Calling it again
    // replaces the earlier window but keeps the same flow.
    bool open() {
        window = std::make_unique<OnboardingWindow>(
            kit->engine(),
            OnboardingWindow::Dependencies{
                .flow = flow,
                .monitor = std::make_unique<PermissionMonitor>(kit->clock(), [this] { return trusted; }),
                .shell = shell,
                .store = nullptr,
                .practice =
                    [this] {
                        return PracticeChecker::Dependencies{
                            .clock = kit->clock(),
                            .isSignedIn = [this] { return signedIn; },
                            .locale = QStringLiteral("en-US"),
                            .check = [this](CorrectionRequest request, bool,
                                            CancellationToken) { return answerFrom(this, std::move(request)); },
                            .log = recorder.log,
                            .explanationLanguage = std::nullopt,
                        };
                    },
            });
        window->show();
        return QTest::qWaitForWindowExposed(window->controller().window());
    }

    [[nodiscard]] QQuickItem *find(const QString &name) const {
        return findIn(window->controller().window()->contentItem(), name);
    }
    // Depth-first over visual children, with a parent tested before its descendants. `isVisible()`
    // is also false under a hidden ancestor, so nothing inside a hidden page matches, but an item
    // at opacity 0 still can.
    static QQuickItem *findIn(QQuickItem *item, const QString &name) {
        if (!item) {
            return nullptr;
        }
        if (item->objectName() == name && item->isVisible()) {
            return item;
        }
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findIn(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    // Waits for a page change to settle: only the page of the step is left.
    bool settled(const QString &pageName) {
        return QTest::qWaitFor(
            [&] {
                // Looked up afresh on each poll, since a page change may create or destroy the
                // item between polls.
                QQuickItem *page = find(pageName);
                return page && page->opacity() == 1.0 && page->x() == 0.0 && countPages() == 1;
            },
            5000);
    }
    int countPages() const {
        int n = 0;
        for (const char *name : {"onboarding.meetPage", "onboarding.practicePage", "onboarding.signInPage",
                                 "onboarding.permissionPage"}) {
            // Each name adds at most one, so a result of 2 means two different pages are showing,
            // as in the middle of a transition.
            n += findIn(window->controller().window()->contentItem(), QString::fromLatin1(name)) ? 1 : 0;
        }
        return n;
    }
    void click(const QString &name) {
        QQuickItem *item = find(name);
        // On failure this leaves only `click()`; the calling test is marked failed but continues.
        QVERIFY2(item, qPrintable(name));
        // The centre is mapped to scene coordinates because the mouse event goes to the window: an
        // 80 by 30 item is pressed at its local point (40, 15). Normal hit testing applies, so an
        // item lying on top can take the click.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window->controller().window(), Qt::LeftButton, {}, centre.toPoint());
    }
    QImage grab() { return window->controller().window()->grabWindow(); }
};

} // namespace dz::test
