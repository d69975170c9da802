#include "DazEvizaCore/Models/FixJournal.h"

#include "DazEvizaCore/Time/ReferenceDate.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <functional>

namespace dz {

namespace {

struct Contents {
    QList<FixJournalEntry> entries;
    std::optional<FixStreak> streak;
};

using Change = std::function<void(Contents &)>;

tl::unexpected<FixJournalError> failure(FixJournalError::Kind kind, SystemError error) {
    return tl::unexpected(FixJournalError{kind, error});
}

std::optional<FixStreak> readStreak(const QString &path) {
    const auto data = readWholeFile(path);
    if (!data) {
        return std::nullopt;
    }
    auto streak = FixStreak::decode(*data);
    return streak ? std::optional(*std::move(streak)) : std::nullopt;
}

// A journal that no longer parses is kept beside the new one rather than overwritten: it may
// hold weeks of history that a person or a later version can still recover.
tl::expected<void, SystemError> moveAside(const QString &path, WallTime now) {
    const QString stamp = QDateTime::fromMSecsSinceEpoch(
                              std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(),
                              Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = path + QStringLiteral(".unreadable-") + stamp;
    QString aside = base;
    for (int attempt = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++attempt) {
        aside = base + QLatin1Char('-') + QString::number(attempt);
    }
    if (std::rename(QFile::encodeName(path).constData(), QFile::encodeName(aside).constData()) != 0) {
        return tl::unexpected(SystemError::fromErrno(errno));
    }
    return {};
}

} // namespace

QString FixJournalError::diagnosticName() const {
    switch (kind) {
    case Kind::coordination:
        return QStringLiteral("FixJournalError.coordination");
    case Kind::createFolder:
        return QStringLiteral("FixJournalError.createFolder");
    case Kind::readJournal:
        return QStringLiteral("FixJournalError.readJournal");
    case Kind::moveAside:
        return QStringLiteral("FixJournalError.moveAside");
    case Kind::encodeJournal:
        return QStringLiteral("FixJournalError.encodeJournal");
    case Kind::writeJournal:
        return QStringLiteral("FixJournalError.writeJournal");
    case Kind::writeStreak:
        return QStringLiteral("FixJournalError.writeStreak");
    case Kind::removeStreak:
        return QStringLiteral("FixJournalError.removeStreak");
    }
    return QStringLiteral("FixJournalError");
}

QString FixJournalError::debugDescription() const {
    QString text = diagnosticName();
    if (error.code != 0) {
        text += QStringLiteral(": ") + error.description() + QStringLiteral(" (errno %1)").arg(error.code);
    }
    return text;
}

ReportedError reportedError(const FixJournalError &error) {
    ReportedError reported;
    reported.type = QStringLiteral("dz::FixJournalError");
    reported.domain = QStringLiteral("DazEviza.FixJournalError");
    reported.code = static_cast<qint64>(error.kind);
    reported.message = error.debugDescription();
    if (error.error.code != 0) {
        reported.underlying =
            ReportedError::Underlying{error.error.domain, error.error.code, error.error.description()};
    }
    return reported;
}

FixJournal::FixJournal(QString url) : m_url(std::move(url)) {}

std::optional<QList<FixJournalEntry>> FixJournal::decode(QByteArrayView data) {
    const auto parsed = json::parse(data);
    if (!parsed || !parsed->isArray()) {
        return std::nullopt;
    }
    QList<FixJournalEntry> entries;
    entries.reserve(qsizetype(parsed->toArray().size()));
    for (const JsonValue &element : parsed->toArray()) {
        // One damaged element must not cost the others.
        if (auto entry = FixJournalEntry::fromJson(element)) {
            entries.append(*std::move(entry));
        }
    }
    return entries;
}

tl::expected<QByteArray, EncodeError> FixJournal::encode(const QList<FixJournalEntry> &entries) {
    // Element by element into one reserved buffer: written as one value, a 5000-entry array
    // grows the writer's output buffer many times, which measured up to ten times slower in a
    // process whose heap has been in use for a while.
    QByteArray out;
    out.reserve(entries.size() * 128 + 2);
    out.append('[');
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const auto element = json::write(entries.at(i).toJson());
        if (!element) {
            return tl::unexpected(EncodeError{u'[' + QString::number(i) + u']' + element.error().path});
        }
        if (i != 0) {
            out.append(',');
        }
        out.append(*element);
    }
    out.append(']');
    return out;
}

QString FixJournal::streakURL() const {
    const qsizetype nameStart = m_url.lastIndexOf(QLatin1Char('/')) + 1;
    const qsizetype dot = m_url.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file; it starts no extension.
    const QString base = dot > nameStart ? m_url.left(dot) : m_url;
    return base + QStringLiteral(".streak.json");
}

QList<FixJournalEntry> FixJournal::entries() const {
    QList<FixJournalEntry> result;
    const auto coordinated = coordinateReading(m_url, [&] {
        if (const auto data = readWholeFile(m_url)) {
            result = decode(*data).value_or(QList<FixJournalEntry>{});
        }
    });
    return coordinated ? result : QList<FixJournalEntry>{};
}

std::optional<FixStreak> FixJournal::streak() const {
    std::optional<FixStreak> result;
    const auto coordinated = coordinateReading(m_url, [&] { result = readStreak(streakURL()); });
    return coordinated ? result : std::nullopt;
}

namespace {

// The read-modify-write of both files, under the exclusive hold. With `now` the old content
// is read (and an unparsable journal kept aside); without it the change does not need it.
tl::expected<void, FixJournalError> update(const FixJournal &journal, const Change &change,
                                           std::optional<WallTime> now) {
    const QString &url = journal.url();
    const QString streakURL = journal.streakURL();
    if (auto made = createFolder(QFileInfo(url).absolutePath()); !made) {
        return failure(FixJournalError::Kind::createFolder, made.error());
    }
    tl::expected<void, FixJournalError> result;
    const auto coordinated = coordinateWriting(url, [&] {
        Contents contents;
        if (now) {
            const auto data = readWholeFile(url);
            if (!data && data.error().code != ENOENT) {
                result = failure(FixJournalError::Kind::readJournal, data.error());
                return;
            }
            if (data) {
                if (auto decoded = FixJournal::decode(*data)) {
                    contents.entries = *std::move(decoded);
                } else if (auto moved = moveAside(url, *now); !moved) {
                    result = failure(FixJournalError::Kind::moveAside, moved.error());
                    return;
                }
            }
            contents.streak = readStreak(streakURL);
        }
        const std::optional<FixStreak> storedStreak = contents.streak;
        change(contents);
        const auto encoded = FixJournal::encode(contents.entries);
        if (!encoded) {
            result = failure(FixJournalError::Kind::encodeJournal, {});
            return;
        }
        if (auto written = writeFileAtomically(url, *encoded); !written) {
            result = failure(FixJournalError::Kind::writeJournal, written.error());
            return;
        }
        if (!contents.streak) {
            if (auto removed = removeFileIfPresent(streakURL); !removed) {
                result = failure(FixJournalError::Kind::removeStreak, removed.error());
            }
            return;
        }
        if (contents.streak == storedStreak) {
            // Most records fall on a day the streak already holds: the file says it already.
            return;
        }
        // A streak holds integers only; writing it cannot fail.
        const QByteArray streak = contents.streak->encode().value_or(QByteArray());
        if (auto written = writeFileAtomically(streakURL, streak); !written) {
            result = failure(FixJournalError::Kind::writeStreak, written.error());
        }
    });
    if (!coordinated) {
        return failure(FixJournalError::Kind::coordination, coordinated.error());
    }
    return result;
}

} // namespace

tl::expected<void, FixJournalError> FixJournal::record(const QList<FixJournalEntry> &entries, WallTime now,
                                                       const Calendar &calendar) const {
    if (entries.isEmpty()) {
        return {};
    }
    return update(
        *this,
        [&](Contents &contents) {
            QList<WallTime> dates;
            dates.reserve(entries.size());
            for (const auto &entry : entries) {
                dates.append(entry.date);
            }
            if (contents.streak) {
                contents.streak = contents.streak->extended(dates, calendar);
            } else {
                // Every entry still in the file counts, so this runs before the trimming.
                QList<WallTime> allDates;
                allDates.reserve(contents.entries.size() + dates.size());
                for (const auto &entry : contents.entries) {
                    allDates.append(entry.date);
                }
                allDates.append(dates);
                contents.streak = FixStreak::fromDates(allDates, calendar);
            }
            contents.entries.append(entries);
            // Compared as the file stores dates, so an entry read back from it lands on the
            // same side of the cutoff as it did when it was written.
            const double cutoff = secondsSinceReferenceDate(now) - static_cast<double>(retention.count());
            contents.entries.removeIf(
                [cutoff](const FixJournalEntry &entry) { return secondsSinceReferenceDate(entry.date) < cutoff; });
            if (contents.entries.size() > maximumEntries) {
                contents.entries.remove(0, contents.entries.size() - maximumEntries);
            }
        },
        now);
}

tl::expected<void, FixJournalError> FixJournal::clear() const {
    return update(
        *this,
        [](Contents &contents) {
            contents.entries.clear();
            contents.streak.reset();
        },
        std::nullopt);
}

} // namespace dz
