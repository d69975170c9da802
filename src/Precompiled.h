// Headers nearly every translation unit includes; precompiled to keep builds short.
#pragma once
#ifdef __cplusplus
#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <QCoro/QCoroTask>
#include <tl/expected.hpp>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#endif
