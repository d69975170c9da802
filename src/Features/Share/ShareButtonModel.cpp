/*
 * Renders a card to an image file, opens the picker and carries out the chosen service, logging
 * each step. A share stores the card's log fields, the image path and the message; chooseService
 * and saveTo work from these, so they need a successful share first. Copy and open finish at once,
 * while save emits saveRequested and waits for saveTo or saveCancelled. Outcomes end in completed
 * or failed, which write the closing event.
 */
#include "Features/Share/ShareButtonModel.h"

#include "DazEvizaCore/Files/FileIO.h"
#include "DazEvizaUI/ZuvTheme.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <sys/stat.h>

namespace dz {

ShareButtonModel::ShareButtonModel(const ShareCardRenderer &renderer, std::shared_ptr<DiagnosticLogStore> log,
                                   const Clock &clock, Services services, QObject *parent)
    : QObject(parent), m_renderer(renderer), m_log(std::move(log)), m_clock(clock), m_services(std::move(services)) {}

// Skips the signal for equal content. Content set while the picker is open does not alter the
// pending share, which keeps its own path and message.
void ShareButtonModel::setContent(ShareCardContent content) {
    if (m_content == content) {
        return;
    }
    m_content = std::move(content);
    Q_EMIT contentChanged();
}

QString ShareButtonModel::identifier() const {
    return m_content && m_content->kind() == ShareCardContent::Kind::wrapped ? QStringLiteral("wrapped.share")
                                                                            : QStringLiteral("menu.share");
}

// Message and error texts travel in `content`, apart from the metadata fields, so the log receives
// the two kinds separately.
void ShareButtonModel::record(const QString &name, const DiagnosticFields &metadata, const DiagnosticFields &content) const {
    if (!m_log) {
        return;
    }
    DiagnosticFields fields = m_metadata;
    fields.insert(metadata);
    m_log->record(DiagnosticLogLevel::info, subsystem, name, std::nullopt, std::nullopt, std::nullopt, fields, content);
}

void ShareButtonModel::share(bool onScreen) {
    if (!m_content) {
        return;
    }
    const ShareCardContent content = *m_content;
    // Must precede the first record call, which starts from m_metadata; otherwise "share.tapped"
    // would carry the previous card's fields.
    m_metadata = content.diagnosticMetadata();
    record(QStringLiteral("share.tapped"), {});
    if (!onScreen) {
        record(QStringLiteral("share.unavailable"), {{QStringLiteral("reason"), QStringLiteral("anchor_missing")}});
        return;
    }
    const Duration started = m_clock.monotonic();
    const std::optional<QString> file = m_renderer.renderPNG(content);
    // Stays 0 when rendering failed or the file's size cannot be read; neither case stops the log
    // entry below.
    qint64 byteCount = 0;
    if (file) {
        struct stat info {};
        if (::stat(QFile::encodeName(*file).constData(), &info) == 0) {
            byteCount = info.st_size;
        }
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.monotonic() - started);
    // One entry covers both outcomes, so a failure still reports its duration, with byteCount "0"
    // and fileName "none". The cast drops fractions: 12.9 ms is logged as "12".
    record(file ? QStringLiteral("card.rendered") : QStringLiteral("card.render_failed"),
           {{QStringLiteral("durationMs"), QString::number(elapsed.count())},
            {QStringLiteral("byteCount"), QString::number(byteCount)},
            {QStringLiteral("fileName"), file ? QFileInfo(*file).fileName() : QStringLiteral("none")}});
    // The picker is not opened, and the path and message of an earlier share stay as they were.
    if (!file) {
        return;
    }
    // All three values are set before the signal because pickerOpen and imagePath share
    // pickerChanged; a listener would otherwise read the new state with the old path.
    m_imagePath = *file;
    m_message = ShareCard::shareMessage(content);
    m_pickerOpen = true;
    Q_EMIT pickerChanged();
    record(QStringLiteral("picker.shown"), {}, {{QStringLiteral("shareMessage"), m_message}});
}

void ShareButtonModel::closePicker() {
    if (m_pickerOpen) {
        m_pickerOpen = false;
        Q_EMIT pickerChanged();
    }
}

void ShareButtonModel::chooseService(const QString &service) {
    // Closing changes only the open flag; the image path and message remain for the service below
    // and for a later saveTo.
    closePicker();
    if (service.isEmpty()) {
        record(QStringLiteral("picker.dismissed"), {{QStringLiteral("service"), QStringLiteral("none")}});
        return;
    }
    record(QStringLiteral("picker.service_chosen"), {{QStringLiteral("service"), service}});
    if (service == copyService) {
        const auto image = readWholeFile(m_imagePath, defaultMaximumReadBytes, FollowLinks::no);
        if (!image) {
            failed(service, {image.error().domain, image.error().code, image.error().description()});
            return;
        }
        // The image, then the message and the site as one text, as the picker's three items.
        const QString text = m_message + QLatin1Char('\n') + ZuvLinks::site().toString();
        // One clipboard item in two formats, so the receiving application picks the image or the
        // text. The text is the message, a line break and the site.
        const PasteboardItem item{{QStringLiteral("image/png"), *image}, {QString(Pasteboard::plainTextType), text.toUtf8()}};
        // A missing pasteboard and a refused write share error code 1.
        if (!m_services.pasteboard || !m_services.pasteboard->clearAndWrite({item})) {
            failed(service, {QStringLiteral("DazEvizaShare"), 1, QStringLiteral("The clipboard refused the image.")});
            return;
        }
        // Counts image, message and site as three, although the clipboard holds a single item.
        completed(service, 3);
    } else if (service == saveService) {
        // Qt returns an empty path when it cannot determine the location, hence the fallback to
        // the home folder.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        if (folder.isEmpty()) {
            folder = QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
        }
        // No outcome is logged yet: the view's answer through saveTo or saveCancelled does that.
        // The suggestion joins the folder with the rendered file's own name.
        Q_EMIT saveRequested(QUrl::fromLocalFile(folder),
                             QUrl::fromLocalFile(folder + QLatin1Char('/') + QFileInfo(m_imagePath).fileName()));
    } else if (service == openService) {
        if (!m_services.opener || !m_services.opener->openUrl(QUrl::fromLocalFile(m_imagePath))) {
            failed(service, {QStringLiteral("DazEvizaShare"), 2, QStringLiteral("No viewer opened the image.")});
            return;
        }
        completed(service, 1);
    } else {
        failed(service, {QStringLiteral("DazEvizaShare"), 3, QStringLiteral("Unknown service.")});
    }
}

void ShareButtonModel::saveTo(const QUrl &file) {
    // Checked first because toLocalFile gives an empty path for any URL that is not a local file.
    if (!file.isLocalFile()) {
        failed(saveService, {QStringLiteral("DazEvizaShare"), 4, QStringLiteral("Only local files can be saved.")});
        return;
    }
    // The image is read in full before the target is touched, so a failed read leaves an existing
    // file there unchanged.
    const auto image = readWholeFile(m_imagePath, defaultMaximumReadBytes, FollowLinks::no);
    if (!image) {
        failed(saveService, {image.error().domain, image.error().code, image.error().description()});
        return;
    }
    if (auto written = writeFileAtomically(file.toLocalFile(), *image); !written) {
        failed(saveService, {written.error().domain, written.error().code, written.error().description()});
        return;
    }
    completed(saveService, 1);
}

void ShareButtonModel::saveCancelled() {
    // A cancel takes the same route as an error; its domain and code make `failed` log
    // "share.cancelled".
    failed(saveService, ShareServiceError::userCancelled());
}

void ShareButtonModel::completed(const QString &service, int itemCount) {
    record(QStringLiteral("share.completed"),
           {{QStringLiteral("service"), service}, {QStringLiteral("itemCount"), QString::number(itemCount)}});
}

// Both domain and code must match for a cancel: code 3072 from another domain is logged as
// "share.failed". The description goes into the content fields, not the metadata.
void ShareButtonModel::failed(const QString &service, const ShareServiceError &error) {
    record(error.isCancel() ? QStringLiteral("share.cancelled") : QStringLiteral("share.failed"),
           {{QStringLiteral("service"), service},
            {QStringLiteral("errorDomain"), error.domain},
            {QStringLiteral("errorCode"), QString::number(error.code)}},
           {{QStringLiteral("errorDescription"), error.description}});
}

} // namespace dz
