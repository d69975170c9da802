/*
 * Turns a dictation status into the card's texts and action, keeps the level bars, and places the
 * panel that shows them. show() updates the model first, makes the panel when there is none, picks
 * a side of the field and then calls place(). The view reports its size back through the model,
 * which leads to onSize() and another place(). The anchor, field frame, side and view size are
 * kept between calls, so a size report alone is enough to place the panel again.
 */
#include "Core/Overlays/DictationHUD.h"

#include "Core/Overlays/ScreenCoordinates.h"
#include "DazEvizaCore/Text/GraphemeClusters.h"
#include "Features/Suggestions/SuggestionPanel.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QPointer>
#include <QQuickItem>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcDictationHUD, "dz.overlays.dictation_hud")

namespace dz {

namespace {

QString tr(const char *text) { return QCoreApplication::translate("DictationHUD", text); }

bool finiteRect(const QRectF &rect) {
    return std::isfinite(rect.x()) && std::isfinite(rect.y()) && std::isfinite(rect.width()) &&
           std::isfinite(rect.height());
}

} // namespace

DictationHUDContent::DictationHUDContent(const LiveTranscriptionStatus &status, const QString &preview) {
    const QString tailText = tail(preview.trimmed(), 70);
    using Kind = LiveTranscriptionStatus::Kind;
    switch (status.kind) {
    case Kind::idle:
    case Kind::requesting:
        title = tr("Getting the mic ready…");
        detail = tr("Allow the microphone if your computer asks.");
        action = Action::busy;
        break;
    case Kind::listening:
        title = tr("Listening");
        detail = tailText.isEmpty() ? tr("Start talking. It’s typed in when you pause.") : tailText;
        action = Action::stop;
        break;
    case Kind::transcribing:
        title = tr("Typing it in…");
        detail = tailText.isEmpty() ? tr("Almost there.") : tailText;
        action = Action::busy;
        break;
    case Kind::error:
        title = tr("Dictation stopped");
        detail = status.message; // shown as it came, as plain text
        action = Action::retry;
        isError = true;
        break;
    }
    // Set only when detail really holds the transcript's tail, not one of the hint texts or an
    // error message.
    showsTranscript = !tailText.isEmpty() && (status.kind == Kind::listening || status.kind == Kind::transcribing);
}

QString DictationHUDContent::tail(const QString &text, qsizetype limit) {
    GraphemeClusters clusters(text);
    const qsizetype count = clusters.count();
    if (count <= limit) {
        return text;
    }
    // Cuts by grapheme cluster, so an emoji or accented letter is never split. With limit 7, "one
    // two three" (13) loses 6 and leaves "o three"; the part up to the first space goes, giving
    // "…three". A word that happened to start exactly at the cut is dropped as well, and a tail
    // without a space stays cut inside its word.
    QString last = text.sliced(clusters.prefixLength(count - std::max<qsizetype>(limit, 0)));
    if (const qsizetype space = last.indexOf(u' '); space >= 0) {
        last = last.sliced(space + 1);
    }
    return u"…"_s + last;
}

DictationHUDModel::DictationHUDModel(QObject *parent) : QObject(parent), m_levels(barCount, 0.0) {
    m_content = DictationHUDContent(m_status, m_preview);
}

QString DictationHUDModel::actionName() const {
    switch (m_content.action) {
    case DictationHUDContent::Action::stop:
        return u"stop"_s;
    case DictationHUDContent::Action::retry:
        return u"retry"_s;
    case DictationHUDContent::Action::busy:
        break;
    }
    return u"busy"_s;
}

void DictationHUDModel::set(const LiveTranscriptionStatus &status, const QString &preview, bool serious) {
    if (status == m_status && preview == m_preview && serious == m_serious) {
        return;
    }
    m_status = status;
    m_preview = preview;
    m_serious = serious;
    // The content is rebuilt before the signal, so a handler that reads any property sees the new
    // state throughout.
    m_content = DictationHUDContent(status, preview);
    Q_EMIT changed();
}

double DictationHUDModel::mappedLevel(float level) {
    // Levels come from the audio thread: a NaN or an infinity is no sound, never a bar height.
    if (!std::isfinite(level) || !(level > 0)) {
        return 0;
    }
    // A level of 0.1 is -20 dB: (-20 + 55) / 35 = 1, a full bar. A level of 0.01 is -40 dB: 15 /
    // 35, about 0.43.
    const double value = (20.0 * std::log10(double(level)) + 55.0) / 35.0;
    return std::clamp(value, 0.0, 1.0);
}

void DictationHUDModel::push(float level) {
    m_levels.removeFirst();
    m_levels.append(mappedLevel(level));
    Q_EMIT levelsChanged();
}

void DictationHUDModel::resetLevels() {
    if (std::all_of(m_levels.cbegin(), m_levels.cend(), [](qreal v) { return v == 0; })) {
        return;
    }
    m_levels = QList<qreal>(barCount, 0.0);
    Q_EMIT levelsChanged();
}

void DictationHUDModel::performAction() {
    if (onAction) {
        // Called through a copy: the handler may lead to show(), which replaces onAction while it
        // is still running.
        const auto action = onAction;
        action();
    }
}

void DictationHUDModel::reportSize(qreal width, qreal height) { Q_EMIT sizeReported(QSizeF(width, height)); }

DictationHUDController::DictationHUDController(Dependencies dependencies) : m_deps(dependencies) {
    QObject::connect(&m_model, &DictationHUDModel::sizeReported, &m_model, [this](QSizeF size) { onSize(size); });
}

DictationHUDController::~DictationHUDController() {
    // The host was built on the panel, so it goes first. The model that the view reads is a member
    // and outlives both.
    m_host.reset();
    m_panel.reset();
}

bool DictationHUDController::isVisible() const { return m_panel ? m_panel->isVisible() : m_shown; }

void DictationHUDController::show(const LiveTranscriptionStatus &status, const QString &preview, bool serious,
                                  const QRectF &anchor, const QRectF &fieldFrame, std::function<void()> onAction) {
    if (status.kind != LiveTranscriptionStatus::Kind::listening) {
        m_model.resetLevels();
    }
    m_model.set(status, preview, serious);
    m_model.onAction = onAction ? std::move(onAction) : [] {};
    if (!m_panel) {
        makePanel();
    }
    // The side is chosen only when the card opens or the field's frame changes. Otherwise a card
    // that grows with its transcript could jump across the field in the middle of a run.
    if (!isVisible() || fieldFrame != m_fieldFrame) {
        m_opensAbove =
            choosesAbove(fieldFrame, m_viewSize.height(), availableFrame(fieldFrame, m_deps.screens.displays()));
    }
    m_anchor = anchor;
    m_fieldFrame = fieldFrame;
    place();
    m_shown = true;
    if (m_panel) {
        m_panel->showFront();
    }
}

void DictationHUDController::hide() {
    m_shown = false;
    if (m_panel) {
        m_panel->orderOut();
    }
    m_model.resetLevels();
}

void DictationHUDController::pushLevel(float level) {
    if (!isVisible() || !m_model.isListening()) {
        return;
    }
    m_model.push(level);
}

void DictationHUDController::onSize(QSizeF size) {
    if (!(size.width() > 0) || !(size.height() > 0) || !std::isfinite(size.width()) || !std::isfinite(size.height())) {
        return;
    }
    m_viewSize = size;
    // Places the card again on the side already chosen; the new height doesn't reopen that choice.
    place();
}

bool DictationHUDController::choosesAbove(const QRectF &fieldFrame, double viewHeight,
                                          const std::optional<QRectF> &visibleFrame) {
    if (!visibleFrame) {
        return true;
    }
    const double fieldMinY = fieldFrame.y();
    const double fieldMaxY = fieldFrame.y() + fieldFrame.height();
    const double vMinY = visibleFrame->y();
    const double vMaxY = visibleFrame->y() + visibleFrame->height();
    // With a field from y = 700 to 730, a view 72 high and a visible frame from 0 to 800, above
    // would need 730 + 8 + 72 = 810 and doesn't fit; below reaches down to 620, so the card opens
    // below. When neither side has room, above wins.
    if (vMaxY >= fieldMaxY + 8 + viewHeight) {
        return true;
    }
    return vMinY > fieldMinY - 8 - viewHeight;
}

QRectF DictationHUDController::panelFrame(const QRectF &anchor, const QRectF &fieldFrame, QSizeF viewSize,
                                          bool opensAbove, const std::optional<QRectF> &visibleFrame) {
    const double w = viewSize.width() - 32;
    const double h = viewSize.height() - 32;
    double x = anchor.x();
    // For a 372 × 72 view the card is 340 × 40. With the anchor at x = 268 and a field from y =
    // 400 to 430, it opens above at (268, 438), and the returned frame is (252, 422, 372, 72).
    double y = opensAbove ? fieldFrame.y() + fieldFrame.height() + 8 : fieldFrame.y() - 8 - h;
    if (visibleFrame) {
        const QRectF &v = *visibleFrame;
        // The min is applied last, so a card too large for the visible frame keeps its right and
        // top edges inside and overflows at the left and bottom. Keeping the card on screen comes
        // before keeping it clear of the field.
        x = std::min(v.x() + v.width() - w - 8, std::max(x, v.x() + 8));
        y = std::min(v.y() + v.height() - h - 8, std::max(y, v.y() + 8));
    }
    return QRectF(x - 16, y - 16, w + 32, h + 32);
}

std::optional<QRectF> DictationHUDController::availableFrame(const QRectF &containing,
                                                             const std::vector<DisplayGeometry> &displays) {
    if (!finiteRect(containing)) {
        return std::nullopt;
    }
    const QPointF centre(containing.x() + containing.width() / 2, containing.y() + containing.height() / 2);
    for (const DisplayGeometry &display : displays) {
        if (rectContainsPoint(display.appKitFrame, centre)) {
            return display.visibleFrame;
        }
    }
    // Reached when the centre lies on no display, as with a field that is mostly off screen.
    for (const DisplayGeometry &display : displays) {
        if (rectsIntersect(display.appKitFrame, containing)) {
            return display.visibleFrame;
        }
    }
    return std::nullopt;
}

void DictationHUDController::makePanel() {
    // Without an engine, or after a load error below, m_panel stays null; the next show() then
    // tries again.
    if (!m_deps.engine) {
        return;
    }
    m_component = std::make_unique<QQmlComponent>(m_deps.engine, QUrl(u"qrc:/dazeviza/overlays/DictationHUDView.qml"_s));
    if (m_component->isError()) {
        qCWarning(lcDictationHUD) << "the status panel's view could not be loaded:" << m_component->errorString();
        return;
    }
    m_panel = std::make_unique<SuggestionPanel>(m_deps.screens);
    m_panel->setTitle(tr("Dictation"));
    m_host = std::make_unique<FirstMouseHostingView>(
        *m_panel, *m_component,
        QVariantMap{{u"model"_s, QVariant::fromValue(static_cast<QObject *>(&m_model))},
                    {u"translucent"_s, m_panel->isTranslucent()}});
    if (QQuickItem *root = m_host->rootItem()) {
        // Without a compositor the window is cut to the card (its margin holds no shadow then).
        const auto cut = [this, root = QPointer<QQuickItem>(root)] {
            // The connections are tied to the model, which outlives the panel and the view, so
            // both are checked on each call.
            if (m_panel && root) {
                m_panel->setCardShape(QRectF(16, 16, root->width() - 32, root->height() - 32), 20);
            }
        };
        QObject::connect(root, &QQuickItem::heightChanged, &m_model, cut);
        QObject::connect(root, &QQuickItem::widthChanged, &m_model, cut);
        // The signals report only later changes; this call cuts the shape for the size the view
        // already has.
        cut();
    }
}

void DictationHUDController::place() {
    // Without a window (a headless run) the frame is still computed: the run follows the rules.
    if (!finiteRect(m_anchor) || !finiteRect(m_fieldFrame)) {
        return;
    }
    const QRectF frame = panelFrame(m_anchor, m_fieldFrame, m_viewSize, m_opensAbove,
                                    availableFrame(m_fieldFrame, m_deps.screens.displays()));
    m_placed = frame;
    if (m_panel) {
        m_panel->setAppKitFrame(frame);
        // panelFrame() returns the width it was given, so the root gets the width last reported,
        // or the initial 372, and the two don't drive each other.
        if (QQuickItem *root = m_host ? m_host->rootItem() : nullptr) {
            root->setWidth(frame.width());
        }
    }
}

} // namespace dz
