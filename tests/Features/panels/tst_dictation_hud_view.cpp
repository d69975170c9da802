// The dictation status panel's view in its panel, on the offscreen platform: the controller makes
// the panel once and hosts the view, the view reports its size and the controller places the
// panel with it, the action button runs the press, the bars show only while listening, and the
// transcript is plain text.
#include "Core/Overlays/DictationHUD.h"
#include "Features/Suggestions/SuggestionPanel.h"
#include "Platform/Simulated/SimulatedScreenGeometry.h"
#include "support/GuiTestMain.h"
#include "support/ui/Gallery.h"

#include <QQuickItem>

using namespace dz;
using namespace dz::test;
using namespace Qt::Literals::StringLiterals;

namespace {

QQuickItem *find(SuggestionPanel *panel, const QString &name) {
    return panel ? panel->contentItem()->findChild<QQuickItem *>(name) : nullptr;
}

} // namespace

class DictationHUDViewTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void thePanelHostsTheViewAndFollowsItsSize() {
        KitEngine kit;
        SimulatedScreenGeometry screens;
        screens.setDisplays({{1, QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 900)}});
        DictationHUDController hud({screens, &kit.engine()});
        int presses = 0;
        hud.show(LiveTranscriptionStatus::listening(), u"<b>bold</b> words"_s, false, QRectF(268, 404, 26, 26),
                 QRectF(300, 400, 200, 30), [&] { ++presses; });
        SuggestionPanel *panel = hud.panel();
        QVERIFY(panel);
        QVERIFY(QTest::qWaitForWindowExposed(panel));
        QVERIFY(panel->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QVERIFY(panel->flags().testFlag(Qt::X11BypassWindowManagerHint));
        // The view's own height, reported and used: the card plus its margins.
        QQuickItem *card = find(panel, u"dictationHUD.card"_s);
        QVERIFY(card);
        QTRY_COMPARE(hud.viewSize(), QSizeF(372, card->height() + 32));
        QCOMPARE(panel->appKitFrame().size(), hud.viewSize());

        auto *detail = find(panel, u"dictationHUD.detail"_s);
        QCOMPARE(detail->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(detail->property("text").toString(), u"<b>bold</b> words"_s);
        QVERIFY(find(panel, u"dictationHUD.bars"_s)->isVisible());
        QVERIFY(find(panel, u"dictationHUD.action"_s)->isVisible());
        QVERIFY(!find(panel, u"dictationHUD.spinner"_s)->isVisible());

        QQuickItem *action = find(panel, u"dictationHUD.action"_s);
        const QPointF centre = action->mapToScene(QPointF(action->width() / 2, action->height() / 2));
        QTest::mouseClick(panel, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
        QTRY_COMPARE(presses, 1);

        // Transcribing: a spinner, no bars, no button; the same panel.
        hud.show(LiveTranscriptionStatus::transcribing(), u"words"_s, false, QRectF(268, 404, 26, 26),
                 QRectF(300, 400, 200, 30), [&] { ++presses; });
        QCOMPARE(hud.panel(), panel);
        QVERIFY(!find(panel, u"dictationHUD.bars"_s)->isVisible());
        QVERIFY(find(panel, u"dictationHUD.spinner"_s)->isVisible());
        QVERIFY(!find(panel, u"dictationHUD.action"_s)->isVisible());

        hud.hide();
        QVERIFY(!panel->isVisible());
        hud.show(LiveTranscriptionStatus::error(u"No microphone"_s), {}, true, QRectF(268, 404, 26, 26),
                 QRectF(300, 400, 200, 30), [] {});
        QCOMPARE(hud.panel(), panel);
        QVERIFY(panel->isVisible());
        QCOMPARE(find(panel, u"dictationHUD"_s)->property("serious").toBool(), true);
    }

    void withoutACompositorThePanelIsCutToTheCard() {
        KitEngine kit;
        SimulatedScreenGeometry screens; // no compositing manager
        DictationHUDController hud({screens, &kit.engine()});
        hud.show(LiveTranscriptionStatus::requesting(), {}, false, QRectF(268, 404, 26, 26), QRectF(300, 400, 200, 30), {});
        QVERIFY(QTest::qWaitForWindowExposed(hud.panel()));
        QVERIFY(!hud.panel()->isTranslucent());
        QTRY_VERIFY(hud.panel()->maskUpdateCount() > 0);
        const QRect bounds = hud.panel()->shapeMask().boundingRect();
        QCOMPARE(bounds.topLeft(), QPoint(16, 16));
        QVERIFY2(std::abs(bounds.width() - 340) <= 1, qPrintable(QString::number(bounds.width())));
    }
};

DZ_TEST_GUI_MAIN(DictationHUDViewTest)

#include "tst_dictation_hud_view.moc"
