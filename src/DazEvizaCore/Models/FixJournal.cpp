#include "DazEvizaCore/Models/FixJournal.h"

#include "DazEvizaCore/Time/ReferenceDate.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>

namespace dz {

namespace {

// One entry of the journal and, once known, its element in the file as this journal writes it.
struct Element {
    FixJournalEntry entry;
    QByteArray json;       // empty until encoded
    bool fromBatch = false; // recorded now: the file will give back its decoded form
};

} // namespace
} // namespace dz

// Its members are: growing the list moves the bytes instead of copying every entry.
Q_DECLARE_TYPEINFO(dz::Element, Q_RELOCATABLE_TYPE);

namespace dz {
namespace {

struct Contents {
    QList<Element> elements;
    std::optional<FixStreak> streak;
};

// What tells one file at a path from another: a new inode for every atomic replacement; size
// and times for a change in place (a change of permissions moves the status time).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity of(const struct stat &info) {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    bool operator==(const FileIdentity &other) const {
        return device == other.device && inode == other.inode && size == other.size &&
            modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
            changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

} // namespace

struct FixJournalMemory {
    std::mutex lock; // the file lock orders the writers; this one makes it visible to the threads
    bool valid = false;
    // Kept open so the inode cannot be freed and handed to another file while remembered.
    FileDescriptor pinned;
    FileIdentity identity;
    QList<Element> elements; // every json filled, each entry as decoding the file gives it
};

namespace {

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

FixJournal::FixJournal(QString url) : FixJournal(std::move(url), Reuse::lastWritten) {}

FixJournal::FixJournal(QString url, Reuse reuse)
    : m_url(std::move(url)), m_memory(reuse == Reuse::lastWritten ? std::make_shared<FixJournalMemory>() : nullptr) {}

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

std::optional<QList<Element>> decodeElements(QByteArrayView data) {
    auto entries = FixJournal::decode(data);
    if (!entries) {
        return std::nullopt;
    }
    QList<Element> elements;
    elements.reserve(entries->size());
    for (FixJournalEntry &entry : *entries) {
        elements.append(Element{std::move(entry), {}, false});
    }
    return elements;
}

// The same bytes as FixJournal::encode of the entries; an element already encoded is reused.
// Joined into one buffer sized first and filled by plain copies: appending to a growing array
// element by element cost more than the copying itself.
tl::expected<QByteArray, EncodeError> encodeElements(QList<Element> &elements) {
    qsizetype size = 2;
    for (Element &element : elements) {
        if (element.json.isEmpty()) {
            auto json = json::write(element.entry.toJson());
            if (!json) {
                const auto index = &element - elements.data();
                return tl::unexpected(EncodeError{u'[' + QString::number(index) + u']' + json.error().path});
            }
            element.json = *std::move(json);
        }
        size += element.json.size() + 1;
    }
    QByteArray out(elements.isEmpty() ? 2 : size - 1, Qt::Uninitialized);
    char *p = out.data();
    *p++ = '[';
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i != 0) {
            *p++ = ',';
        }
        const QByteArray &json = elements.at(i).json;
        std::memcpy(p, json.constData(), std::size_t(json.size()));
        p += json.size();
    }
    *p++ = ']';
    Q_ASSERT(p == out.constData() + out.size());
    return out;
}

// The entries of a file unchanged since this journal wrote it, taken out of the memory.
std::optional<QList<Element>> takeRemembered(FixJournalMemory &memory, const QString &url) {
    if (!memory.valid) {
        return std::nullopt;
    }
    memory.valid = false; // given back only once the next write succeeds
    struct stat info {};
    if (::stat(QFile::encodeName(url).constData(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !(FileIdentity::of(info) == memory.identity)) {
        memory.elements.clear();
        return std::nullopt;
    }
    return std::exchange(memory.elements, {});
}

// After a successful write: the elements as the next full read would decode and re-encode
// them. A new entry the file cannot give back as it is leaves nothing remembered.
void remember(FixJournalMemory &memory, const QString &url, QList<Element> elements) {
    for (Element &element : elements) {
        if (!element.fromBatch) {
            continue;
        }
        const auto parsed = json::parse(element.json);
        if (!parsed) {
            return;
        }
        auto decoded = FixJournalEntry::fromJson(*parsed);
        if (!decoded) {
            return;
        }
        auto json = json::write(decoded->toJson());
        if (!json) {
            return;
        }
        element = Element{*std::move(decoded), *std::move(json), false};
    }
    auto pinned = openFile(url, O_RDONLY | O_NOFOLLOW);
    struct stat info {};
    if (!pinned || ::fstat(pinned->get(), &info) != 0) {
        return;
    }
    memory.pinned = *std::move(pinned);
    memory.identity = FileIdentity::of(info);
    memory.elements = std::move(elements);
    memory.valid = true;
}

// The read-modify-write of both files, under the exclusive hold. With `now` the old content
// is read (and an unparsable journal kept aside); without it the change does not need it.
tl::expected<void, FixJournalError> update(const FixJournal &journal, FixJournalMemory *memory, const Change &change,
                                           std::optional<WallTime> now) {
    const QString &url = journal.url();
    const QString streakURL = journal.streakURL();
    if (auto made = createFolder(QFileInfo(url).absolutePath()); !made) {
        return failure(FixJournalError::Kind::createFolder, made.error());
    }
    tl::expected<void, FixJournalError> result;
    const auto coordinated = coordinateWriting(url, [&] {
        std::unique_lock<std::mutex> remembered;
        if (memory) {
            remembered = std::unique_lock(memory->lock);
        }
        Contents contents;
        if (now) {
            if (auto elements = memory ? takeRemembered(*memory, url) : std::nullopt) {
                contents.elements = *std::move(elements);
            } else {
                const auto data = readWholeFile(url);
                if (!data && data.error().code != ENOENT) {
                    result = failure(FixJournalError::Kind::readJournal, data.error());
                    return;
                }
                if (data) {
                    if (auto decoded = decodeElements(*data)) {
                        contents.elements = *std::move(decoded);
                    } else if (auto moved = moveAside(url, *now); !moved) {
                        result = failure(FixJournalError::Kind::moveAside, moved.error());
                        return;
                    }
                }
            }
            contents.streak = readStreak(streakURL);
        } else if (memory) {
            memory->valid = false;
            memory->elements.clear();
        }
        const std::optional<FixStreak> storedStreak = contents.streak;
        change(contents);
        const auto encoded = encodeElements(contents.elements);
        if (!encoded) {
            result = failure(FixJournalError::Kind::encodeJournal, {});
            return;
        }
        if (auto written = writeFileAtomically(url, *encoded); !written) {
            result = failure(FixJournalError::Kind::writeJournal, written.error());
            return;
        }
        if (memory && now) {
            remember(*memory, url, std::move(contents.elements));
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
        *this, m_memory.get(),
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
                allDates.reserve(contents.elements.size() + dates.size());
                for (const auto &element : contents.elements) {
                    allDates.append(element.entry.date);
                }
                allDates.append(dates);
                contents.streak = FixStreak::fromDates(allDates, calendar);
            }
            for (const auto &entry : entries) {
                contents.elements.append(Element{entry, {}, true});
            }
            // Compared as the file stores dates, so an entry read back from it lands on the
            // same side of the cutoff as it did when it was written.
            const double cutoff = secondsSinceReferenceDate(now) - static_cast<double>(retention.count());
            contents.elements.removeIf(
                [cutoff](const Element &element) { return secondsSinceReferenceDate(element.entry.date) < cutoff; });
            if (contents.elements.size() > maximumEntries) {
                contents.elements.remove(0, contents.elements.size() - maximumEntries);
            }
        },
        now);
}

tl::expected<void, FixJournalError> FixJournal::clear() const {
    return update(
        *this, m_memory.get(),
        [](Contents &contents) {
            contents.elements.clear();
            contents.streak.reset();
        },
        std::nullopt);
}

} // namespace dz
