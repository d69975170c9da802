// The file in which the real desktop's notification center keeps what the desktop cannot: the
// pending requests (the freedesktop service only shows a notification now) and whether
// notifications were ever asked for. "notifications.json" in the data folder:
//
//   {"version":1,"authorizationRequested":true,
//    "pending":[{"id":"zeziz.setup.1","title":"...","body":"...","thread":"zeziz.setup.",
//                "route":"setup","due":1767571200000}]}
//
// "due" is the due date in milliseconds since 1970 (UTC); "route" is left out for a request
// without one. The file is ours but read as outside input: strictly, through the shared codec.
#pragma once

#include "DazEvizaCore/Generated/JsonCodec.h"

#include <QList>
#include <QString>

namespace dz {

struct StoredNotificationRequest {
    QString id{};
    QString title{};
    QString body{};
    QString thread{};
    std::optional<QString> route{};
    qint64 due = 0;

    static auto jsonFields() {
        return std::tuple{json::field("id", &StoredNotificationRequest::id),
                          json::field("title", &StoredNotificationRequest::title),
                          json::field("body", &StoredNotificationRequest::body),
                          json::field("thread", &StoredNotificationRequest::thread),
                          json::field("route", &StoredNotificationRequest::route),
                          json::field("due", &StoredNotificationRequest::due)};
    }
    DZ_JSON_RECORD(StoredNotificationRequest)
};

struct NotificationStoreContents {
    static constexpr qint64 currentVersion = 1;
    // 2100-01-01T00:00:00Z in milliseconds.
    static constexpr qint64 latestDue = 4'102'444'800'000;

    qint64 version = currentVersion;
    bool authorizationRequested = false;
    QList<StoredNotificationRequest> pending{};

    static auto jsonFields() {
        return std::tuple{json::field("version", &NotificationStoreContents::version),
                          json::field("authorizationRequested", &NotificationStoreContents::authorizationRequested),
                          json::field("pending", &NotificationStoreContents::pending)};
    }
    DZ_JSON_RECORD(NotificationStoreContents)

    // The file's bytes; fails on another version, two requests with one id, an empty id, or a due
    // date before 1970 or after the start of 2100.
    static tl::expected<NotificationStoreContents, DecodeError> read(QByteArrayView bytes);
};

} // namespace dz
