/*
 * Turns highlighting runs into HTML for Qt's rich text and keeps that HTML current for QML.
 * zuvRunsHtml takes each run through the same steps: a style from its kind and font, escaped text
 * with its line ends normalised, then a styled span and a link around it. ZuvRunsMarkup holds the
 * runs and the appearance, and its setters rebuild the HTML when either really changes. Values
 * from QML become runs in runsFromVariant, and highlight makes runs out of a list of changes.
 */
#include "DazEvizaUI/ZuvRunText.h"

#include "DazEvizaUI/ZuvTheme.h"
#include "DazEvizaUI/ZuvTypography.h"

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace {

// The opacity comes only from `alpha`; the colour's own alpha is not used. 0.12 becomes 12%.
QString cssColor(const QColor &color, double alpha = 1.0) {
    // Qt's CSS takes the alpha of rgba() as a percentage.
    return u"rgba(%1,%2,%3,%4%)"_s.arg(color.red()).arg(color.green()).arg(color.blue()).arg(qRound(alpha * 100));
}

QString fontCss(const ZuvRunFont &runFont) {
    // A size of 0 or less stands for the body text size.
    const double size = runFont.pixelSize > 0 ? runFont.pixelSize : zuvPixelSize(ZuvTextStyle::body, desktopFontPixelSize());
    const QFont font = zuvFontOfSize(size, ZuvWeight::heavy);
    // The family is one of the kit's own font names; escaped all the same, quotes included.
    QString family = font.family();
    // toHtmlEscaped leaves apostrophes alone, and one in the name would end the quoted CSS value
    // early.
    family.remove(u'\'');
    return u"font-family:'%1';font-weight:%2;font-size:%3px;"_s.arg(family.toHtmlEscaped())
        .arg(font.weight())
        .arg(font.pixelSize());
}

// Nothing is returned for an absent or invalid link or for another scheme, and the run is then
// shown without an anchor. The address is encoded first and escaped second, so an `&` in a query
// becomes `&amp;` inside the attribute.
std::optional<QString> safeHref(const std::optional<QUrl> &link) {
    if (!link || !link->isValid()) {
        return std::nullopt;
    }
    const QString scheme = link->scheme();
    if (scheme != u"https" && scheme != u"http") {
        return std::nullopt;
    }
    return link->toString(QUrl::FullyEncoded).toHtmlEscaped();
}

// Rich text breaks the line at a carriage return and again at the line feed after it, so a
// field's CR LF line ends would show as blank lines; one break each, also when a change's edge
// falls between the two.
QString oneBreakPerLineEnd(const QString &escaped, bool &afterCarriageReturn) {
    QString text;
    text.reserve(escaped.size());
    for (const QChar c : escaped) {
        if (c == u'\n' && afterCarriageReturn) {
            afterCarriageReturn = false;
            continue;
        }
        afterCarriageReturn = c == u'\r';
        text += afterCarriageReturn ? QChar(u'\n') : c;
    }
    return text;
}

} // namespace

QString zuvRunsHtml(const ZuvRuns &runs, bool dark) {
    const QColor cherry = zuvNamedColor(ZuvColorName::cherry, dark);
    const QColor textPrimary = zuvNamedColor(ZuvColorName::textPrimary, dark);
    const QColor mint = zuvNamedColor(ZuvColorName::zuvMint, dark);
    QString html = u"<span style=\"white-space:pre-wrap;\">"_s;
    bool afterCarriageReturn = false;
    for (const ZuvRun &run : runs) {
        QString style;
        switch (run.kind) {
        case ZuvRunKind::unchanged:
        case ZuvRunKind::separator:
            break;
        case ZuvRunKind::removed:
            style = u"text-decoration:line-through;color:%1;background-color:%2;"_s.arg(cssColor(cherry), cssColor(cherry, 0.12));
            break;
        case ZuvRunKind::inserted:
            style = u"color:%1;background-color:%2;"_s.arg(cssColor(textPrimary), cssColor(mint, 0.22));
            break;
        }
        if (run.font) {
            style += fontCss(*run.font);
        }
        // Escaping has to come before the tags are added, or the tags themselves would be shown as
        // text.
        QString piece = oneBreakPerLineEnd(run.text.toHtmlEscaped(), afterCarriageReturn);
        if (!style.isEmpty()) {
            // Both values go into one arg() call, which fills the places in a single pass. With
            // chained calls, a `%2` typed in the text could be taken for a place to fill.
            piece = u"<span style=\"%1\">%2</span>"_s.arg(style, piece);
        }
        if (const auto href = safeHref(run.link)) {
            piece = u"<a href=\"%1\">%2</a>"_s.arg(*href, piece);
        }
        html += piece;
    }
    html += u"</span>"_s;
    return html;
}

ZuvRunsMarkup::ZuvRunsMarkup(QObject *parent) : QObject(parent) {
    // Makes html hold the empty wrapper span from the start, as setting empty runs on a new object
    // counts as no change and would not build it.
    rebuild();
}

void ZuvRunsMarkup::setRuns(const QVariant &runs) {
    ZuvRuns converted = runsFromVariant(runs);
    if (converted != m_runs) {
        m_runs = std::move(converted);
        Q_EMIT runsChanged();
        // Runs after runsChanged, so a handler of that signal still reads the previous html;
        // htmlChanged tells when the new one is there.
        rebuild();
    }
}

void ZuvRunsMarkup::setDark(bool dark) {
    if (dark != m_dark) {
        m_dark = dark;
        Q_EMIT darkChanged();
        rebuild();
    }
}

void ZuvRunsMarkup::rebuild() {
    QString html = zuvRunsHtml(m_runs, m_dark);
    // With unchanged runs only, the light and dark HTML are the same, so switching the appearance
    // emits no htmlChanged.
    if (html != m_html) {
        m_html = std::move(html);
        Q_EMIT htmlChanged();
    }
}

QVariant ZuvRunsMarkup::highlight(const QString &original, const QVariantList &changes, bool showRemovals) const {
    QList<ZuvTextChange> list;
    for (const QVariant &item : changes) {
        const QVariantMap map = item.toMap();
        // A missing key reads as 0 or as an empty string, so a map without `replacement` describes
        // a plain removal.
        list.append({map.value(u"location"_s).toLongLong(), map.value(u"length"_s).toLongLong(),
                     map.value(u"replacement"_s).toString()});
    }
    return QVariant::fromValue(ZuvDiff::attributed(original, list, showRemovals, {}));
}

ZuvRuns ZuvRunsMarkup::runsFromVariant(const QVariant &value) {
    // The exact type is compared because canConvert alone also accepts values that merely convert.
    // Anything else is read as a list of maps, and a value that gives no list yields no runs.
    if (value.canConvert<ZuvRuns>() && value.metaType() == QMetaType::fromType<ZuvRuns>()) {
        return value.value<ZuvRuns>();
    }
    ZuvRuns runs;
    for (const QVariant &item : value.toList()) {
        const QVariantMap map = item.toMap();
        ZuvRun run;
        run.text = map.value(u"text"_s).toString();
        const QString kind = map.value(u"kind"_s).toString();
        // The match is case-sensitive, and an unknown or missing kind counts as unchanged, which
        // adds no styling.
        run.kind = kind == u"removed"    ? ZuvRunKind::removed
                   : kind == u"inserted"  ? ZuvRunKind::inserted
                   : kind == u"separator" ? ZuvRunKind::separator
                                          : ZuvRunKind::unchanged;
        if (run.kind == ZuvRunKind::inserted) {
            // A map without `size` gives 0 here, which fontCss turns into the body text size.
            run.font = ZuvRunFont{map.value(u"size"_s).toDouble()};
        }
        if (!run.text.isEmpty()) {
            runs.append(run);
        }
    }
    return runs;
}

} // namespace dz
