/*
 * Turns either the fix counters or one weekly recap into a card's data, its message and log
 * fields, and finally a PNG on disk. The content is a variant of the two, and the functions branch
 * on which one it holds. renderPNG drives the chain: render feeds cardModel to the QML scene and
 * grabs it, the image is encoded in memory, and folder supplies the place to write. A failing step
 * ends the chain with a null image or no path.
 */
#include "Features/Share/ShareCard.h"

#include "DazEvizaCore/Files/FileIO.h"
#include "DazEvizaCore/Files/PrivateFolder.h"
#include "Features/Common/LocaleFormats.h"
#include "Features/Share/WrappedCopy.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariantList>

#include <memory>

Q_LOGGING_CATEGORY(lcShareCard, "dz.share.card")

namespace dz {

namespace {

// Free functions have no QObject tr() of their own, so the translation context is fixed here to
// "ShareCard".
QString tr(const char *text) {
    return QCoreApplication::translate("ShareCard", text);
}

// Plain digits without group separators, for logs and messages: 1234 gives "1234", while the
// card's own number goes through groupedInteger.
QString number(qint64 value) {
    return QString::number(value);
}

} // namespace

// A week of 0 falls back to the total: week 0 and total 120 show 120, week 3 and total 120 show 3.
// caption tests the same fields, so the two must change together or the wording will not fit the
// number.
qint64 ShareCardContent::shownNumber() const {
    if (const auto *stats = std::get_if<FixStats>(&value)) {
        return stats->week > 0 ? stats->week : stats->total;
    }
    return std::get<ZezizWrapped>(value).total;
}

DiagnosticFields ShareCardContent::diagnosticMetadata() const {
    DiagnosticFields fields;
    fields.insert(QStringLiteral("count"), number(shownNumber()));
    if (const auto *stats = std::get_if<FixStats>(&value)) {
        fields.insert(QStringLiteral("kind"), QStringLiteral("stats"));
        fields.insert(QStringLiteral("week"), number(stats->week));
        fields.insert(QStringLiteral("total"), number(stats->total));
    } else {
        const auto &wrapped = std::get<ZezizWrapped>(value);
        fields.insert(QStringLiteral("kind"), QStringLiteral("wrapped"));
        fields.insert(QStringLiteral("streakDays"), number(wrapped.streakDays));
        // The time is cut to whole seconds and written in UTC whatever the user's zone, so a week
        // starting at the epoch logs 1970-01-01T00:00:00Z.
        const qint64 seconds =
            std::chrono::duration_cast<std::chrono::seconds>(wrapped.week.start.time_since_epoch()).count();
        fields.insert(QStringLiteral("weekStart"),
                      QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODate));
    }
    return fields;
}

QString ShareCardContent::fileName() const {
    return kind() == Kind::stats ? QStringLiteral("DazEviza-typos-squashed.png") : QStringLiteral("DazEviza-wrapped.png");
}

namespace ShareCard {

QString caption(const FixStats &stats) {
    if (stats.week == 1) {
        return tr("typo squashed this week");
    }
    // Week 0 with total 0 also lands here, so an empty counter reads "typos squashed this week".
    // Below this point the week has no count and the total decides, with 1 taking the singular.
    if (stats.week >= 2 || stats.total == 0) {
        return tr("typos squashed this week");
    }
    if (stats.total == 1) {
        return tr("typo squashed so far");
    }
    return tr("typos squashed so far");
}

QString eaten(qint64 total) {
    return total == 1 ? tr("typo eaten") : tr("typos eaten");
}

QString shareMessage(const ShareCardContent &content) {
    if (content.kind() == ShareCardContent::Kind::stats) {
        return tr("DazEviza squashed %1 of my typos 🐹✍️").arg(number(content.shownNumber()));
    }
    const auto &wrapped = std::get<ZezizWrapped>(content.value);
    if (const auto &typo = wrapped.topTypo) {
        // One arg() call: a typo that holds "%2" stays the user's text.
        return tr("My week with DazEviza: %1 typos eaten, “%2” %3× 🐹✍️")
            .arg(number(wrapped.total), typo->original, number(typo->count));
    }
    return tr("My week with DazEviza: %1 typos eaten 🐹✍️").arg(number(wrapped.total));
}

QVariantMap cardModel(const ShareCardContent &content, const Calendar &calendar, const QLocale &locale) {
    QVariantMap card;
    card.insert(QStringLiteral("number"), groupedInteger(content.shownNumber(), locale));
    card.insert(QStringLiteral("brandPose"), QStringLiteral("ZezizFace"));
    if (const auto *stats = std::get_if<FixStats>(&content.value)) {
        card.insert(QStringLiteral("kind"), QStringLiteral("stats"));
        card.insert(QStringLiteral("title"), tr("DazEviza ate"));
        card.insert(QStringLiteral("caption"), caption(*stats));
        card.insert(QStringLiteral("pose"), QStringLiteral("ZezizCelebrate"));
        card.insert(QStringLiteral("range"), QString());
        card.insert(QStringLiteral("facts"), QVariantList());
        return card;
    }
    const auto &wrapped = std::get<ZezizWrapped>(content.value);
    card.insert(QStringLiteral("kind"), QStringLiteral("wrapped"));
    card.insert(QStringLiteral("title"), tr("My week with Zeziz"));
    card.insert(QStringLiteral("range"), WrappedCopy::range(wrapped.week, calendar, locale));
    card.insert(QStringLiteral("caption"), eaten(wrapped.total));
    card.insert(QStringLiteral("pose"), wrapped.streakDays >= 7 ? QStringLiteral("ZezizShades") : QStringLiteral("ZezizCelebrate"));
    QVariantList facts;
    // Facts come in a fixed order, so a recap with all five loses its last, the streak, though the
    // pose above still reflects it. Shorter lists pass whole.
    for (const WrappedCopy::Fact &fact : WrappedCopy::facts(wrapped, calendar, locale).mid(0, cardFacts)) {
        facts.append(QVariantMap{{QStringLiteral("symbol"), fact.symbol}, {QStringLiteral("text"), fact.text}});
    }
    card.insert(QStringLiteral("facts"), facts);
    return card;
}

} // namespace ShareCard

ShareCardRenderer::ShareCardRenderer(QQmlEngine &engine, Context context) : m_engine(engine), m_context(std::move(context)) {}

QString ShareCardRenderer::defaultFolderPath() {
    return sharedPrivateFolderPath(qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath());
}

std::optional<QString> ShareCardRenderer::folder() const {
    const QString path = m_context.folder ? m_context.folder() : defaultFolderPath();
    auto folder = ownPrivateFolder(path);
    if (!folder) {
        qCWarning(lcShareCard).noquote() << "the share folder is refused:" << folder.error().description();
        return std::nullopt;
    }
    return *folder;
}

QImage ShareCardRenderer::render(const ShareCardContent &content) const {
    const Calendar calendar = m_context.calendar ? m_context.calendar() : Calendar::current();
    const QLocale locale = m_context.locale ? m_context.locale() : QLocale();
    QQmlComponent component(&m_engine, QUrl(QStringLiteral("qrc:/dazeviza/share/ShareCard.qml")));
    if (component.isError()) {
        qCWarning(lcShareCard).noquote() << component.errorString();
        return {};
    }
    // Drawn in a window that is never shown: the first grab renders it offscreen.
    QQuickWindow window;
    window.setColor(Qt::transparent);
    window.resize(ShareCard::size * ShareCard::scale);
    // The card is laid out in its own 540 × 675 points and the frame scales it by 2 from the
    // top-left corner, so its point (540, 675) lands on the window's (1080, 1350).
    QQuickItem frame(window.contentItem());
    frame.setTransformOrigin(QQuickItem::TopLeft);
    frame.setScale(ShareCard::scale);
    // As an initial property the card is set before creation completes, so the bindings do not
    // first run without it. Declared after the window and the frame, root is destroyed before
    // them.
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{QStringLiteral("card"), ShareCard::cardModel(content, calendar, locale)}}, m_engine.rootContext()));
    auto *item = qobject_cast<QQuickItem *>(root.get());
    if (!item) {
        qCWarning(lcShareCard).noquote() << component.errorString();
        return {};
    }
    item->setParentItem(&frame);
    QImage image = window.grabWindow();
    item->setParentItem(nullptr);
    // A failed grab is a null image of size 0 × 0 and is caught here too; callers get exactly 1080
    // × 1350 pixels or null.
    if (image.size() != ShareCard::size * ShareCard::scale) {
        return {};
    }
    return image;
}

std::optional<QString> ShareCardRenderer::renderPNG(const ShareCardContent &content) const {
    const QImage image = render(content);
    if (image.isNull()) {
        return std::nullopt;
    }
    // Encoding in memory first leaves the kind's earlier file untouched when encoding fails, and
    // the folder is not asked for until there is something to write.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || bytes.isEmpty()) {
        return std::nullopt;
    }
    const auto where = folder();
    if (!where) {
        return std::nullopt;
    }
    // The name depends only on the kind, so a second recap card replaces the first, and a path
    // returned earlier then leads to the newer image.
    const QString path = *where + QLatin1Char('/') + content.fileName();
    if (auto written = writeFileAtomically(path, bytes, Durability::unsynchronized); !written) {
        qCWarning(lcShareCard).noquote() << "the card was not written:" << written.error().description();
        return std::nullopt;
    }
    return path;
}

} // namespace dz
