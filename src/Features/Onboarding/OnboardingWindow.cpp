/*
 * Builds the onboarding window from its models, the objects its pages ask for and the QML content,
 * and wires them together. Grant changes go from the window model's monitor to the permission
 * page, the page's continue goes back to the window model, and account changes reach that model
 * from the store. Showing and closing put the model on and off screen.
 */
#include "Features/Onboarding/OnboardingWindow.h"

#include "Core/Persistence/PreferencesStore.h"
#include "Features/Onboarding/TypoDemoModel.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace dz {

OnboardingPages::OnboardingPages(Dependencies dependencies, QObject *parent)
    : QObject(parent), m_dependencies(std::move(dependencies)) {}

OnboardingPages::~OnboardingPages() = default;

QObject *OnboardingPages::newTypoDemo() {
    auto *demo = new TypoDemoModel(m_dependencies.clock, m_dependencies.log);
    // The page that shows it owns it; its loop stops when the page goes.
    QQmlEngine::setObjectOwnership(demo, QQmlEngine::JavaScriptOwnership);
    return demo;
}

QObject *OnboardingPages::newPracticeChecker() {
    if (!m_dependencies.practice) {
        return nullptr;
    }
    auto checker = PracticeChecker::make(m_dependencies.practice());
    // QML would otherwise take over a parentless object returned from an invokable, and could
    // delete it while the map's shared_ptr still owns it.
    QQmlEngine::setObjectOwnership(checker.get(), QQmlEngine::CppOwnership);
    QObject *key = checker.get();
    m_checkers.emplace(key, std::move(checker));
    return key;
}


// Looks the pointer up by value without following it, so an unknown or already released checker is
// ignored.
void OnboardingPages::releasePracticeChecker(QObject *checker) {
    const auto found = m_checkers.find(checker);
    if (found == m_checkers.end()) {
        return;
    }
    // Let go once the page's bindings are gone with it.
    QTimer::singleShot(0, [held = std::move(found->second)] {});
    // The move above left this entry empty: the count falls now, while the checker lives on at
    // least until the timer fires.
    m_checkers.erase(found);
}

OnboardingWindow::OnboardingWindow(QQmlEngine &engine, Dependencies dependencies)
    : m_model(std::make_unique<OnboardingWindowModel>(dependencies.flow, std::move(dependencies.monitor))),
      m_permission(std::make_unique<PermissionPageModel>(dependencies.shell, dependencies.flow->log())),
      m_component(std::make_unique<QQmlComponent>(&engine, QUrl(u"qrc:/dazeviza/onboarding/OnboardingWindowContent.qml"_s))) {
    m_pages = std::make_unique<OnboardingPages>(OnboardingPages::Dependencies{
        .clock = dependencies.flow->clock(),
        .log = dependencies.flow->log(),
        .store = dependencies.store,
        .permission = m_permission.get(),
        .practice = std::move(dependencies.practice),
    });
    // The permission page shows the window monitor's value; its continue is the window's.
    if (PermissionMonitor *monitor = m_model->monitor()) {
        // The model took the monitor over and connected to it in its own constructor, so on a flip
        // the model logs the change before the page shows it.
        QObject::connect(monitor, &PermissionMonitor::isGrantedChanged, m_permission.get(),
                         [this] { m_permission->setGranted(m_model->isGranted()); });
    }
    QObject::connect(m_permission.get(), &PermissionPageModel::next, m_model.get(),
                     &OnboardingWindowModel::permissionContinue);
    if (dependencies.store) {
        // Connected by name because the store is a plain QObject here: a renamed signal or slot
        // shows up at run time, not when compiling.
        QObject::connect(dependencies.store, SIGNAL(accountChanged()), m_model.get(), SLOT(accountChanged()));
    }
    m_controller = std::make_unique<ZuvWindowController>(
        title(), contentSize, false, *m_component,
        QVariantMap{{u"preferences"_s, QVariant::fromValue(&dependencies.flow->preferences())},
                    {u"window"_s, QVariant::fromValue<QObject *>(m_model.get())},
                    {u"pages"_s, QVariant::fromValue<QObject *>(m_pages.get())}});
    m_controller->onClose = [this] {
        m_model->setOnScreen(false);
        // Looked up at each close, so the owner may set `onClose` after construction.
        if (onClose) {
            onClose();
        }
    };
}

OnboardingWindow::~OnboardingWindow() {
    m_model->setOnScreen(false);
    // The window and its items go before the models they read.
    m_controller.reset();
}

QQuickItem *OnboardingWindow::view() const {
    QQuickItem *content = m_controller->contentItem();
    return content ? content->findChild<QQuickItem *>(u"onboarding"_s) : nullptr;
}

void OnboardingWindow::show() {
    m_controller->show();
    // The model ignores a repeated value, so show() on a window already on screen logs no second
    // "view.opened".
    m_model->setOnScreen(true);
}

void OnboardingWindow::close() { m_controller->close(); }

QString OnboardingWindow::title() { return QCoreApplication::translate("OnboardingWindow", "Welcome to DazEviza"); }

} // namespace dz
