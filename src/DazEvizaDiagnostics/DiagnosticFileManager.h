// The file-system calls of the diagnostic log, behind one narrow interface so tests can make a
// single call fail (a full disk, an undeletable file, a file system without user attributes)
// while everything else runs on the real files. The real calls are the shared ones of
// DazEvizaCore/Files/FileIO.h: files 0600, folders 0700, never written through a link.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <tl/expected.hpp>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>

#include "DazEvizaCore/Concurrency/Clock.h"
#include "DazEvizaCore/Files/FileIO.h"
#include "DazEvizaCore/Files/SystemError.h"

namespace dz {

enum class FileKind { regular, directory, symbolicLink, other };

struct DirectoryEntry {
    QString name;
    QString path;
    FileKind kind = FileKind::other; // from lstat: a link is a link, never its target
};

struct FileStatus {
    FileKind kind = FileKind::other;
    std::int64_t size = 0;
    WallTime modified{};
};

class DiagnosticFileManager {
public:
    virtual ~DiagnosticFileManager() = default;

    // mkdir -p, each created folder 0700; an existing directory is no failure.
    virtual tl::expected<void, SystemError> createDirectory(const QString &path);
    // Creates the file (0600) or empties an existing one; a link there is not followed.
    virtual tl::expected<void, SystemError> createEmptyFile(const QString &path);
    // A descriptor open for appending; a link there is not followed.
    virtual tl::expected<FileDescriptor, SystemError> openForAppending(const QString &path);
    virtual tl::expected<void, SystemError> write(const FileDescriptor &file, QByteArrayView bytes);
    virtual void synchronize(const FileDescriptor &file);
    virtual void close(FileDescriptor file);

    virtual bool exists(const QString &path);
    // Whether the open file no longer has a name (fstat: no links left), so what is written
    // into it is lost. A status that cannot be read counts as still there.
    virtual bool isDeleted(const FileDescriptor &file);
    // One level, hidden names skipped; nothing when the folder cannot be listed.
    virtual std::optional<QList<DirectoryEntry>> list(const QString &path);
    // lstat: never follows a symbolic link.
    virtual std::optional<FileStatus> status(const QString &path);
    virtual tl::expected<void, SystemError> remove(const QString &path);

    virtual tl::expected<QByteArray, SystemError> readFile(const QString &path);
    // Write to a new temporary file beside `path`, then rename over it (not synchronised to
    // disk: the marks and the last-problem time are hints whose loss costs nothing, and a
    // warning must not wait on the disk).
    virtual tl::expected<void, SystemError> writeFileAtomically(const QString &path, QByteArrayView bytes);

    // Extended attributes of the file at `path` (links followed).
    virtual tl::expected<QByteArray, SystemError> readExtendedAttribute(const QString &path, const QByteArray &name);
    virtual tl::expected<void, SystemError> writeExtendedAttribute(const QString &path, const QByteArray &name,
                                                                   QByteArrayView value);

    // The process-wide POSIX file manager.
    static std::shared_ptr<DiagnosticFileManager> shared();
};

} // namespace dz
