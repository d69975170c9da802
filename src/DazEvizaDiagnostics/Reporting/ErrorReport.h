// What the error-tracking client carries: breadcrumbs, events and structured log lines, in
// the client's own types. Values of attributes, extras and breadcrumb data are JSON values
// (text, numbers, booleans, maps with text keys, arrays), which is also what goes on the wire.
#pragma once

#include "DazEvizaCore/Concurrency/Clock.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <optional>
#include <variant>

namespace dz {

enum class ReportLevel { debug, info, warning, error, fatal };

// "debug", "info", "warning", "error", "fatal": the names the tracker's wire format uses.
QString reportLevelName(ReportLevel level);

struct ReportUser {
    QString id;
    bool operator==(const ReportUser &) const = default;
};

struct ReportBreadcrumb {
    ReportLevel level = ReportLevel::info;
    QString category;
    std::optional<QString> message;
    WallTime timestamp;
    QJsonObject data;
    std::optional<QString> type;
    // Work its maker put off: the client runs it once, before its own breadcrumb hook, when the
    // breadcrumb first leaves the client (attached to an event or read back), and then drops
    // it. Most breadcrumbs are pushed out by newer ones before any event is sent, so what is
    // costly to make (scrubbing) is never paid for them.
    std::function<void(ReportBreadcrumb &)> complete;
};

struct ReportMessage {
    QString formatted;
    std::optional<QString> message;
    std::optional<QStringList> params;
};

struct ReportMechanism {
    QString type;
    std::optional<QJsonObject> data;
};

struct ReportException {
    QString type;
    std::optional<QString> value;
    std::optional<ReportMechanism> mechanism;
};

struct ReportRequest {
    std::optional<QString> url;
    std::optional<QString> method;
    std::optional<QMap<QString, QString>> headers;
    std::optional<QString> cookies;
    std::optional<QString> queryString;
    std::optional<QString> fragment;
};

// One frame of the capturing thread's stack, innermost first as captured: the return address,
// the symbol when the binary exports one, and the binary's file name (never its folder).
struct ReportStackFrame {
    quintptr instructionAddress = 0;
    QString function;
    QString module;
};

struct ReportEvent {
    QUuid eventID;
    ReportLevel level = ReportLevel::error;
    WallTime timestamp;
    std::optional<QString> logger;
    std::optional<ReportMessage> message;
    std::optional<QJsonObject> extra;
    std::optional<QMap<QString, QString>> tags;
    std::optional<QMap<QString, QJsonObject>> contexts;
    std::optional<QStringList> fingerprint;
    std::optional<QList<ReportBreadcrumb>> breadcrumbs;
    std::optional<ReportRequest> request;
    std::optional<QList<ReportException>> exceptions;
    std::optional<ReportUser> user;
    std::optional<QString> release;
    std::optional<QString> environment;
    std::optional<QList<ReportStackFrame>> stacktrace; // the capturing thread
};

// A structured log line's attribute: text, text array, integer, double or boolean.
using ReportAttribute = std::variant<QString, QStringList, qint64, double, bool>;

struct ReportLogLine {
    ReportLevel level = ReportLevel::info;
    WallTime timestamp;
    QString body;
    QMap<QString, ReportAttribute> attributes;
};

// Scope changes that apply to one event only, over the client's global scope.
struct ReportScope {
    std::optional<ReportUser> user;
    QMap<QString, QString> tags;
};

// The JSON value an attribute holds, and back: texts, text arrays, integers (kept exact),
// doubles and booleans convert; anything else is no attribute.
// (Written through an out-parameter: an optional of this variant trips GCC's
// maybe-uninitialized analysis in sanitizer builds.)
QJsonValue reportAttributeToJson(const ReportAttribute &attribute);
bool reportAttributeFromJson(const QJsonValue &value, ReportAttribute &attribute);

} // namespace dz
