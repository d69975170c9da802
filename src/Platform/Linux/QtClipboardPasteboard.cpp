#include "Platform/Linux/QtClipboardPasteboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeData>
#include <QTimer>

Q_LOGGING_CATEGORY(lcClipboard, "dz.platform.clipboard")

using namespace Qt::Literals::StringLiterals;

namespace dz {

namespace clipboard {

std::optional<QString> pasteboardType(const QString &format) {
    // The selection protocol's own targets, which Qt lists among the formats of another
    // application's clipboard.
    static const QStringList protocol{u"TARGETS"_s,   u"MULTIPLE"_s,         u"TIMESTAMP"_s,      u"SAVE_TARGETS"_s,
                                      u"DELETE"_s,    u"INSERT_SELECTION"_s, u"INSERT_PROPERTY"_s};
    if (format.isEmpty() || protocol.contains(format)) {
        return std::nullopt;
    }
    if (format == plainTextFormat) {
        return QString(Pasteboard::plainTextType);
    }
    return format;
}

QList<std::pair<QString, QByteArray>> formatsFor(const PasteboardItem &item) {
    QList<std::pair<QString, QByteArray>> formats;
    for (auto entry = item.cbegin(); entry != item.cend(); ++entry) {
        const QString format = entry.key() == Pasteboard::plainTextType ? QString(plainTextFormat) : entry.key();
        formats.append({format, entry.value()});
    }
    if (item.contains(QString(concealedType)) && !item.contains(QString(passwordManagerHintFormat))) {
        formats.append({QString(passwordManagerHintFormat), QByteArrayLiteral("secret")});
    }
    return formats;
}

ReadItem readItem(const QStringList &formats, const std::function<QByteArray(const QString &)> &read,
                  const Clock &clock) {
    ReadItem result;
    for (const QString &format : formats) {
        const auto type = pasteboardType(format);
        if (!type || result.item.contains(*type)) {
            continue;
        }
        const Duration start = clock.monotonic();
        QByteArray data = read(format);
        if (clock.monotonic() - start >= slowTypeRead) {
            result.whole = false;
            break;
        }
        result.item.insert(*type, std::move(data));
    }
    return result;
}

ReadItem readItem(const std::function<QStringList()> &formats, const std::function<QByteArray(const QString &)> &read,
                  const Clock &clock) {
    // An owner that never answers leaves Qt, after its own wait, with no formats at all: that
    // is a clipboard this process could not read, not an empty one to put back as such.
    const Duration start = clock.monotonic();
    const QStringList names = formats();
    if (clock.monotonic() - start >= slowTypeRead) {
        return ReadItem{{}, false};
    }
    return readItem(names, read, clock);
}

} // namespace clipboard

QtClipboardPasteboard::QtClipboardPasteboard(const Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_clipboard(QGuiApplication::clipboard()) {
    connect(m_clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard) {
            return;
        }
        m_read.reset();
        // Our own write counts once, in clearAndWrite, however many signals it raises.
        if (!m_writing) {
            ++m_changeCount;
        }
    });
}

void QtClipboardPasteboard::forget() const {
    if (m_forgetScheduled) {
        return;
    }
    m_forgetScheduled = true;
    // Another application's copy is announced through the event loop: a read lives no longer
    // than the turn of the loop that made it.
    QTimer::singleShot(0, this, [this] {
        m_forgetScheduled = false;
        m_read.reset();
    });
}

const clipboard::ReadItem &QtClipboardPasteboard::read() const {
    if (!m_read) {
        const QMimeData *data = m_clipboard->mimeData(QClipboard::Clipboard);
        m_read = clipboard::readItem([data] { return data ? data->formats() : QStringList(); },
                                     [data](const QString &format) { return data->data(format); }, m_clock);
        if (!m_read->whole) {
            qCInfo(lcClipboard) << "a clipboard type was too slow to arrive; the read stopped there";
        }
        forget();
    }
    return *m_read;
}

QList<PasteboardItem> QtClipboardPasteboard::items() const {
    const auto &item = read().item;
    if (item.isEmpty()) {
        return {};
    }
    return {item};
}

std::optional<QList<PasteboardItem>> QtClipboardPasteboard::wholeItems() const {
    if (!read().whole) {
        return std::nullopt;
    }
    return items();
}

bool QtClipboardPasteboard::clearAndWrite(const QList<PasteboardItem> &items) {
    m_read.reset();
    m_writing = true;
    ++m_changeCount;
    bool written = true;
    if (items.size() > 1) {
        // The clipboard holds one item: several cannot be written as they are.
        qCWarning(lcClipboard) << "the clipboard holds one item, not" << items.size();
        m_clipboard->clear(QClipboard::Clipboard);
        written = false;
    } else if (items.isEmpty() || items.first().isEmpty()) {
        m_clipboard->clear(QClipboard::Clipboard);
    } else {
        auto *data = new QMimeData;
        for (const auto &[format, bytes] : clipboard::formatsFor(items.first())) {
            data->setData(format, bytes);
        }
        m_clipboard->setMimeData(data, QClipboard::Clipboard);
        // Qt answers our own data only while this process owns the selection.
        written = m_clipboard->mimeData(QClipboard::Clipboard) == data;
        if (!written) {
            qCWarning(lcClipboard) << "the clipboard could not be taken";
            m_clipboard->clear(QClipboard::Clipboard);
        }
    }
    m_writing = false;
    return written;
}

} // namespace dz
