// The Settings page tried from the outside where the implementer's tests do not go: the chip
// rule at widths that are negative, endless or not a number, a child whose size is not a number,
// the layout following its width and a child deleted under it; the account section busy with a
// deletion (a second "Delete forever" sends nothing more, the panel stays usable) and a deletion
// outliving both the window and the account store.
#include "Features/Settings/FlowLayout.h"
#include "support/GuiTestMain.h"
#include "support/settings/SettingsFixture.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

const QString deletePath = u"/v2/account/delete"_s;

QList<QList<qsizetype>> indices(const QList<FlowLayout::Row> &rows) {
    QList<QList<qsizetype>> all;
    for (const auto &row : rows) {
        all.append(row.indices);
    }
    return all;
}

QStringList actions(LogRecorder &recorder) {
    QStringList all;
    for (const auto &event : recorder.named(u"account.action"_s)) {
        all.append(event.metadata.value(u"action"_s));
    }
    return all;
}

} // namespace

class SettingsReviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // ---- the chip layout's rule

    void arrangeEdges_data() {
        QTest::addColumn<QList<QSizeF>>("sizes");
        QTest::addColumn<qreal>("width");
        QTest::addColumn<QList<QList<qsizetype>>>("rows");
        const qreal nan = std::numeric_limits<qreal>::quiet_NaN();
        const QList<QSizeF> three{{50, 20}, {60, 24}, {70, 20}};
        using Rows = QList<QList<qsizetype>>;
        QTest::newRow("spacing alone does not fit") << three << qreal(50 + 8) << Rows{{0}, {1}, {2}};
        QTest::newRow("negative width: one per row") << three << qreal(-40) << Rows{{0}, {1}, {2}};
        QTest::newRow("infinite width: one row") << three << std::numeric_limits<qreal>::infinity() << Rows{{0, 1, 2}};
        // No limit that can be compared: nothing is pushed down, as with no limit at all.
        QTest::newRow("NaN width: one row") << three << nan << Rows{{0, 1, 2}};
    }
    void arrangeEdges() {
        QFETCH(QList<QSizeF>, sizes);
        QFETCH(qreal, width);
        QFETCH(QList<QList<qsizetype>>, rows);
        QCOMPARE(indices(FlowLayout::arrange(sizes, width, 8)), rows);
    }

    // A child that reports a size that is not a number takes no room and does not pull every
    // later chip into its row; the layout's own width as not a number is refused by the item.
    void unmeasurableChild() {
        QQuickWindow window;
        FlowLayout flow(window.contentItem());
        flow.setWidth(100);
        QList<QQuickItem *> children;
        for (int i = 0; i < 3; ++i) {
            auto *child = new QQuickItem(&flow);
            child->setImplicitWidth(60);
            child->setImplicitHeight(20);
            children.append(child);
        }
        children[0]->setImplicitWidth(std::numeric_limits<qreal>::quiet_NaN());
        flow.setWidth(std::numeric_limits<qreal>::quiet_NaN());
        QCOMPARE(flow.width(), 100);
        window.resize(200, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        (void)window.grabWindow();
        QCOMPARE(flow.rowCount(), 2);
        QCOMPARE(children[1]->position(), QPointF(8, 0));
        QCOMPARE(children[2]->position(), QPointF(0, 28));
        QCOMPARE(flow.implicitHeight(), 48);
    }

    // The layout follows its width and its children: narrower, wider, a child gone, one hidden.
    void layoutFollowsWidthAndChildren() {
        QQuickWindow window;
        window.resize(300, 300);
        auto flow = std::make_unique<FlowLayout>(window.contentItem());
        flow->setWidth(196);
        QList<QQuickItem *> children;
        for (int i = 0; i < 3; ++i) {
            auto *child = new QQuickItem(flow.get());
            child->setImplicitWidth(60);
            child->setImplicitHeight(20);
            children.append(child);
        }
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const auto layOut = [&] { (void)window.grabWindow(); };
        layOut();
        QCOMPARE(flow->rowCount(), 1);
        QCOMPARE(flow->height(), 20);
        flow->setWidth(100);
        layOut();
        QCOMPARE(flow->rowCount(), 3);
        QCOMPARE(flow->height(), 3 * 20 + 2 * 8);
        QCOMPARE(children[2]->position(), QPointF(0, 56));
        flow->setWidth(128);
        layOut();
        QCOMPARE(flow->rowCount(), 2);
        delete children.takeAt(1);
        layOut();
        QCOMPARE(flow->rowCount(), 1);
        QCOMPARE(children[1]->position(), QPointF(68, 0));
        children[0]->setVisible(false);
        layOut();
        QCOMPARE(children[1]->position(), QPointF(0, 0));
        children[1]->setImplicitWidth(500);
        layOut();
        QCOMPARE(children[1]->width(), 500);
        // Gone before its children: they no longer reach it.
        flow.reset();
    }

    // ---- the account section

    void busyDisablesTheRowButNotTheConfirmation() {
        SettingsFixture f;
        f.open();
        QVERIFY(f.click(u"settings.deleteAccount"_s));
        QVERIFY(f.shown(u"settings.confirmDelete"_s));
        QVERIFY(f.click(u"settings.confirmDelete"_s)); // the deletion request is held
        QVERIFY(f.account.store->busy());
        QVERIFY(!f.find(u"settings.signOut"_s)->isEnabled());
        QVERIFY(!f.find(u"settings.deleteAccount"_s)->isEnabled());
        QVERIFY(f.find(u"settings.confirmDelete"_s)->isEnabled());
        QVERIFY(f.find(u"settings.keepAccount"_s)->isEnabled());
        QVERIFY(f.click(u"settings.keepAccount"_s));
        QVERIFY(!f.shown(u"settings.confirmDelete"_s));
        QCOMPARE(actions(f.account.recorder),
                 (QStringList{u"delete_account.requested"_s, u"delete_account.confirmed"_s, u"delete_account.kept"_s}));
        f.account.releaseHeld(deletePath, httpAnswer(500, jsonBytes(QJsonObject{})));
        f.settle();
        // A failure leaves the account: the row comes back, the store's text in the cherry line.
        QVERIFY(f.account.store->account().has_value());
        QVERIFY(f.find(u"settings.signOut"_s)->isEnabled());
        QVERIFY(f.shown(u"account.message"_s));
        QCOMPARE(f.text(u"account.message"_s), f.account.store->message().value_or(u"<none>"_s));
        QVERIFY(!f.text(u"account.message"_s).isEmpty());
        const auto finished = f.account.recorder.named(u"account.action"_s).last();
        QCOMPARE(finished.metadata.value(u"action"_s), u"delete_account.finished"_s);
        QCOMPARE(finished.metadata.value(u"signedIn"_s), u"true"_s);
        QCOMPARE(finished.content.value(u"message"_s), f.account.store->message().value_or(QString()));

        // "Delete forever" pressed again while a deletion waits: the store's busy gate sends
        // nothing more; that press ends at once, still signed in, and closes the panel.
        f.account.recorder.clear();
        QVERIFY(f.click(u"settings.deleteAccount"_s));
        QVERIFY(f.click(u"settings.confirmDelete"_s));
        QVERIFY(f.click(u"settings.confirmDelete"_s));
        QCOMPARE(f.account.sent(deletePath).size(), 2);
        QVERIFY(!f.shown(u"settings.confirmDelete"_s));
        f.account.releaseHeld(deletePath, httpAnswer(200, jsonBytes(QJsonObject{{u"success"_s, true}})));
        f.settle();
        QCOMPARE(actions(f.account.recorder),
                 (QStringList{u"delete_account.requested"_s, u"delete_account.confirmed"_s, u"delete_account.confirmed"_s,
                              u"delete_account.finished"_s, u"delete_account.finished"_s}));
        const auto events = f.account.recorder.named(u"account.action"_s);
        QCOMPARE(events.at(3).metadata.value(u"signedIn"_s), u"true"_s);
        QCOMPARE(events.at(4).metadata.value(u"signedIn"_s), u"false"_s);
        QVERIFY(f.shown(u"account.signIn"_s));
        QVERIFY(!f.shown(u"account.message"_s));
    }

    // The app goes away while a deletion waits: window first, then the account store. The task
    // still ends and writes its closing event, with no store to ask.
    void deletionOutlivesWindowAndStore() {
        SettingsFixture f;
        f.open();
        QVERIFY(f.click(u"settings.deleteAccount"_s));
        QVERIFY(f.click(u"settings.confirmDelete"_s));
        f.window.reset();
        f.account.store.reset();
        f.settle();
        QCOMPARE(actions(f.account.recorder), (QStringList{u"delete_account.requested"_s, u"delete_account.confirmed"_s,
                                                           u"delete_account.finished"_s}));
        const auto finished = f.account.recorder.named(u"account.action"_s).last();
        QVERIFY(!finished.metadata.contains(u"signedIn"_s));
    }
};

DZ_TEST_GUI_MAIN(SettingsReviewTest)
#include "tst_settings_review.moc"
