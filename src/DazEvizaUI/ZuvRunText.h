// The one way a view shows change-highlighting runs: as rich text built from the runs, in which
// every run's text is escaped, so text from another application's field or from the service
// (`<img src=...>`, `<a href=...>`, `a < b`) shows verbatim and loads nothing. The styles come
// from the run's kind, never from its text; a link is kept only when it is http(s).
//
//   Text { textFormat: Text.RichText; text: markup.html
//          ZuvRunsMarkup { id: markup; runs: card.sentenceRuns; dark: parent.Zuv.dark } }
//
// or, from QML alone, `ZuvHighlightedText { runs: markup.highlight(text, changes, true) }`.
#pragma once

#include "DazEvizaUI/ZuvDiff.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace dz {

// The runs as HTML for Qt's rich text, coloured for the light or dark appearance. White space is
// kept as typed.
[[nodiscard]] QString zuvRunsHtml(const ZuvRuns &runs, bool dark);

class ZuvRunsMarkup : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // A dz::ZuvRuns (from C++) or a list of {text, kind} maps (kind: "unchanged", "removed",
    // "inserted", "separator"; inserted runs take the kit's font).
    Q_PROPERTY(QVariant runs READ runs WRITE setRuns NOTIFY runsChanged)
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(QString html READ html NOTIFY htmlChanged)
public:
    explicit ZuvRunsMarkup(QObject *parent = nullptr);

    [[nodiscard]] QVariant runs() const { return QVariant::fromValue(m_runs); }
    void setRuns(const QVariant &runs);
    [[nodiscard]] bool dark() const { return m_dark; }
    void setDark(bool dark);
    [[nodiscard]] QString html() const { return m_html; }

    // Change highlighting for QML: `changes` is a list of {location, length, replacement}.
    Q_INVOKABLE QVariant highlight(const QString &original, const QVariantList &changes, bool showRemovals) const;

    static ZuvRuns runsFromVariant(const QVariant &value);

Q_SIGNALS:
    void runsChanged();
    void darkChanged();
    void htmlChanged();

private:
    void rebuild();

    ZuvRuns m_runs;
    bool m_dark = false;
    QString m_html;
};

} // namespace dz

