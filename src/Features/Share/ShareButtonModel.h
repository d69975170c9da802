// The Share button of the statistics card and of the recap's week cards: renders the card into
// the private share folder and opens the share picker, our own small popup beside the button
// with three services ("Copy Image", "Save Image…", "Open Image"), and writes to the log
// (subsystem "share") what the user did with it.
//
//   ShareButtonModel share(renderer, log, clock, pasteboard, opener);
//   share.setContent(ShareCardContent::stats(stats));
//   share.share(true);                 // "share.tapped", "card.rendered", "picker.shown"
//   share.chooseService(u"Copy Image"_s);   // "picker.service_chosen", "share.completed"
//
// Contract: main thread only; every event only with a log; the event's own fields replace
// the card's fields of the same name; the last share's card fields stay for the outcome events.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaDiagnostics/DiagnosticLogStore.h"
#include "Features/Share/ShareCard.h"
#include "Platform/Pasteboard.h"
#include "Platform/UrlOpener.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace dz {

// Why a service did not share: the user cancelled ("NSCocoaErrorDomain" 3072, the domain and
// code the log has always used for a cancel) or it failed.
struct ShareServiceError {
    static inline const QString cocoaDomain = QStringLiteral("NSCocoaErrorDomain");
    static constexpr int userCancelledCode = 3072;

    QString domain;
    int code = 0;
    QString description;

    [[nodiscard]] bool isCancel() const { return domain == cocoaDomain && code == userCancelledCode; }
    static ShareServiceError userCancelled() { return {cocoaDomain, userCancelledCode, QStringLiteral("The user cancelled.")}; }
};

class ShareButtonModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool pickerOpen READ pickerOpen NOTIFY pickerChanged)
    Q_PROPERTY(QString imagePath READ imagePath NOTIFY pickerChanged)
    Q_PROPERTY(QStringList services READ services CONSTANT)
    Q_PROPERTY(QString identifier READ identifier NOTIFY contentChanged)
public:
    static inline const QString subsystem = QStringLiteral("share");
    static inline const QString copyService = QStringLiteral("Copy Image");
    static inline const QString saveService = QStringLiteral("Save Image…");
    static inline const QString openService = QStringLiteral("Open Image");

    struct Services {
        Pasteboard *pasteboard = nullptr;          // absent: "Copy Image" fails
        std::shared_ptr<UrlOpener> opener;         // absent: "Open Image" fails
    };

    // The renderer and the clock must outlive the model; without a log nothing is recorded.
    ShareButtonModel(const ShareCardRenderer &renderer, std::shared_ptr<DiagnosticLogStore> log, const Clock &clock,
                     Services services, QObject *parent = nullptr);

    void setContent(ShareCardContent content);
    [[nodiscard]] const std::optional<ShareCardContent> &content() const { return m_content; }
    // "menu.share" for the counters, "wrapped.share" for a recap.
    [[nodiscard]] QString identifier() const;

    [[nodiscard]] bool pickerOpen() const { return m_pickerOpen; }
    [[nodiscard]] QString imagePath() const { return m_imagePath; }
    [[nodiscard]] QString message() const { return m_message; }
    [[nodiscard]] QStringList services() const { return {copyService, saveService, openService}; }

    // The button's press; `onScreen` false is a button with nothing to anchor the picker to.
    Q_INVOKABLE void share(bool onScreen = true);
    // The picker closed: with a service's title, or dismissed with an empty one.
    Q_INVOKABLE void chooseService(const QString &service);
    // The save dialog's answer: a file to write, or cancelled.
    Q_INVOKABLE void saveTo(const QUrl &file);
    Q_INVOKABLE void saveCancelled();

    // What a service reports.
    void completed(const QString &service, int itemCount);
    void failed(const QString &service, const ShareServiceError &error);

Q_SIGNALS:
    void contentChanged();
    void pickerChanged();
    // "Save Image…" was chosen: the view shows its save dialog (in `folder`, offering the card's
    // file name) and answers saveTo or saveCancelled.
    void saveRequested(const QUrl &folder, const QUrl &suggestedFile);

private:
    void record(const QString &name, const DiagnosticFields &metadata, const DiagnosticFields &content = {}) const;
    void closePicker();

    const ShareCardRenderer &m_renderer;
    std::shared_ptr<DiagnosticLogStore> m_log;
    const Clock &m_clock;
    Services m_services;
    std::optional<ShareCardContent> m_content;
    // The last share's card fields, for the outcome events that follow it.
    DiagnosticFields m_metadata;
    QString m_imagePath;
    QString m_message;
    bool m_pickerOpen = false;
};

} // namespace dz
