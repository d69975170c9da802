/*
 * Runs the clipboard on a worker thread that alone uses the SelectionChannel once it has started.
 * Calls from the main thread are queued as commands by post, which wakes the worker through an
 * eventfd, and their answers come back through shared promises. News from the channel travels the
 * other way as queued calls, so the change count, the generation and the list of fetchers are
 * touched on the main thread only and need no lock. The mutex guards just the command queue and
 * the stop flag. At the end the contents are handed on before the worker is stopped.
 */
#include "Platform/Linux/X11Clipboard.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QLoggingCategory>
#include <QPointer>
#include <QPromise>

#include <algorithm>
#include <cerrno>
#include <future>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

extern char **environ;

Q_LOGGING_CATEGORY(lcClipboard, "dz.platform.clipboard")

namespace dz {

using x11selection::Clock;
using x11selection::Offer;

namespace {

constexpr QByteArrayView concealedTarget = "org.nspasteboard.ConcealedType";
// Beyond its own bounds, how long the main thread waits for the clipboard's thread.
constexpr auto workerSlack = std::chrono::milliseconds(1000);

QList<PasteboardItem> itemsOf(const Offer &offer) {
    PasteboardItem item = x11selection::itemFor(offer);
    if (item.isEmpty()) {
        return {};
    }
    return {item};
}

// Starts the keeper with the contents on its standard input; true once it says it owns them.
bool startKeeper(const QStringList &command, const QByteArray &input, Clock::time_point until) {
    // A socket pair rather than a pipe, because send with MSG_NOSIGNAL needs a socket: a keeper
    // that dies early then gives an error instead of a SIGPIPE that would end this process.
    int toKeeper[2];
    int fromKeeper[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toKeeper) != 0) {
        return false;
    }
    if (::pipe2(fromKeeper, O_CLOEXEC) != 0) {
        ::close(toKeeper[0]);
        ::close(toKeeper[1]);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates on 0 and 1 do not inherit close-on-exec, so the keeper keeps these two while
    // the original descriptors close in it.
    posix_spawn_file_actions_adddup2(&actions, toKeeper[1], 0);
    posix_spawn_file_actions_adddup2(&actions, fromKeeper[1], 1);
    std::vector<QByteArray> arguments;
    for (const QString &argument : command) {
        arguments.push_back(argument.toLocal8Bit());
    }
    std::vector<char *> argv;
    // argv only borrows these buffers, so arguments must stay alive and unchanged until
    // posix_spawn returns.
    for (QByteArray &argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn does not search PATH, so the first argument must be a usable path. The caller
    // has ruled out an empty command, which would leave argv.front() null.
    const int spawned = ::posix_spawn(&child, argv.front(), &actions, nullptr, argv.data(), environ);
    // The child's ends are closed here next. If this process kept fromKeeper[1] open, a keeper
    // that exits would never show up as end of file in the read below.
    posix_spawn_file_actions_destroy(&actions);
    ::close(toKeeper[1]);
    ::close(fromKeeper[1]);
    bool owned = false;
    if (spawned == 0) {
        qsizetype sent = 0;
        while (sent < input.size()) {
            const ssize_t wrote = ::send(toKeeper[0], input.constData() + sent, std::size_t(input.size() - sent),
                                         MSG_NOSIGNAL);
            if (wrote < 0 && errno == EINTR) {
                continue;
            }
            if (wrote <= 0) {
                break;
            }
            sent += wrote;
        }
        ::shutdown(toKeeper[0], SHUT_WR);
        QByteArray answer;
        // An answer is awaited only if all the input went out. The shutdown before this gives the
        // keeper its end of input while the other channel stays open for the reply.
        while (sent == input.size() && !answer.contains('\n')) {
            const auto now = Clock::now();
            if (now >= until) {
                break;
            }
            pollfd descriptor{fromKeeper[0], POLLIN, 0};
            // Rounded up: with 0.4 ms left this waits 1 ms, where 0 would make the loop spin until
            // the deadline.
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
            // A time-out or an interrupted poll goes back to the deadline check, which decides
            // whether to go on.
            if (::poll(&descriptor, 1, int(wait)) <= 0) {
                continue;
            }
            char buffer[16];
            const ssize_t got = ::read(fromKeeper[0], buffer, sizeof buffer);
            if (got <= 0) {
                break;
            }
            answer.append(buffer, got);
        }
        // The reply may come in pieces, such as "own" and then "ed\n". Anything but this exact
        // text counts as failure.
        owned = answer == "owned\n";
    }
    ::close(toKeeper[0]);
    ::close(fromKeeper[0]);
    return owned;
}

// Runs on the worker. Tries the clipboard manager first and the keeper second, and leaves alone a
// selection we do not own, an empty offer and one with the concealed marker.
bool handOverOn(SelectionChannel &channel, const std::optional<QStringList> &keeper) {
    const Offer &offer = channel.offer();
    const bool ours = std::any_of(offer.cbegin(), offer.cend(),
                                  [](const x11selection::Target &target) { return target.name == concealedTarget; });
    if (!channel.owns() || offer.empty() || ours) {
        return false;
    }
    // One deadline covers both attempts: if the manager uses up 2 of the 3 seconds, the keeper has
    // 1 left to answer.
    const auto until = Clock::now() + X11Clipboard::handOverLimit;
    if (channel.handToManager(until)) {
        qCInfo(lcClipboard) << "the clipboard manager keeps the clipboard";
        return true;
    }
    if (!keeper || keeper->isEmpty()) {
        return false;
    }
    const bool kept =
        startKeeper(*keeper, x11selection::encodeKeeperInput(offer, channel.refusedProcesses()), until);
    if (!kept) {
        qCWarning(lcClipboard) << "the clipboard keeper did not start: the clipboard ends with this process";
    }
    return kept;
}

} // namespace

std::unique_ptr<X11Clipboard> X11Clipboard::connect(std::optional<QStringList> keeperCommand) {
    auto channel = std::make_unique<SelectionChannel>();
    if (!channel->ok()) {
        return nullptr;
    }
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(channel), std::move(keeperCommand)));
}

X11Clipboard::X11Clipboard(std::unique_ptr<SelectionChannel> channel, std::optional<QStringList> keeperCommand)
    : m_keeperCommand(std::move(keeperCommand)), m_channel(std::move(channel)),
      m_wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    // The callbacks below run on the worker and only queue work for the main thread. The QPointer
    // is tested there, when the queued call runs.
    QPointer<X11Clipboard> self(this);
    // The generation of the contents each fetch was of, as the worker last wrote them.
    auto written = std::make_shared<qint64>(0);
    m_channel->onFetch = [self, written](std::int32_t processID) {
        // Read on the worker, at the time of the fetch. A fetch of generation 5 that reaches the
        // main thread once m_generation is 6 is dropped, so it cannot count for newer contents.
        const qint64 generation = *written;
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation, processID] {
                if (self && generation == self->m_generation) {
                    self->m_fetchers.append(processID);
                }
            },
            Qt::QueuedConnection);
    };
    m_channel->onOwnerChange = [self] {
        QMetaObject::invokeMethod(
            self.data(),
            [self] {
                if (self) {
                    // Another owner makes the recorded fetches meaningless. Raising the generation
                    // also shuts out fetches of the old contents that are still queued.
                    ++self->m_changeCount;
                    ++self->m_generation;
                    self->m_fetchers.clear();
                }
            },
            Qt::QueuedConnection);
    };
    m_writtenGeneration = written;
    // Started last, since run uses the channel, its callbacks and m_wake at once.
    m_worker = std::thread([this] { run(); });
}

// The order matters: handOver needs a running worker, the worker must be joined before its members
// go, and m_wake is closed only when nobody polls it any more.
X11Clipboard::~X11Clipboard() {
    if (!m_handedOver) {
        (void)handOver();
    }
    {
        std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
    m_worker.join();
    ::close(m_wake);
}

void X11Clipboard::post(Command command) const {
    {
        std::lock_guard guard(m_mutex);
        // Queued before the wake-up is written, so a worker that wakes finds the command. Several
        // posts may merge into one wake-up, as run takes the whole queue at a time.
        m_commands.push_back(std::move(command));
    }
    const std::uint64_t one = 1;
    (void)!::write(m_wake, &one, sizeof one);
}

void X11Clipboard::run() {
    SelectionChannel &channel = *m_channel;
    while (true) {
        std::deque<Command> commands;
        {
            std::lock_guard guard(m_mutex);
            commands.swap(m_commands);
            // Stops only on an empty queue, so commands posted before the stop flag still run and
            // their promises are fulfilled.
            if (commands.empty() && m_stopping) {
                break;
            }
        }
        for (Command &command : commands) {
            command(channel);
        }
        channel.dispatchPending();
        {
            std::lock_guard guard(m_mutex);
            // Commands or a stop that came in during the work above are handled without going to
            // sleep first.
            if (!m_commands.empty() || m_stopping) {
                continue;
            }
        }
        pollfd descriptors[2] = {{channel.fileDescriptor(), POLLIN, 0}, {m_wake, POLLIN, 0}};
        // Sleeps until something arrives, or until an abandoned transfer is due to expire: an
        // idle clipboard never wakes the thread.
        int timeout = -1;
        if (const auto expiry = channel.nextExpiry()) {
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*expiry - x11selection::Clock::now());
            // An expiry already past gives 0, and one 5000 ms away gives 1000, after which the
            // loop computes the wait anew.
            timeout = int(std::clamp<std::int64_t>(wait.count(), 0, 1000));
        }
        ::poll(descriptors, 2, timeout);
        if (descriptors[1].revents & POLLIN) {
            // Reading resets the eventfd to zero. Left unread, it would make each later poll
            // return at once.
            std::uint64_t count = 0;
            (void)!::read(m_wake, &count, sizeof count);
        }
    }
}

void X11Clipboard::remember(const Offer &offer) const { m_lastRead = offer; }

std::optional<Offer> X11Clipboard::readOffer() const {
    // Shared with the command, because the caller may give up first: the worker can then still set
    // the value without touching a dead stack frame.
    auto result = std::make_shared<std::promise<std::optional<Offer>>>();
    auto future = result->get_future();
    post([result](SelectionChannel &channel) { result->set_value(channel.read(Clock::now() + readLimit)); });
    if (future.wait_for(readLimit + workerSlack) != std::future_status::ready) {
        return std::nullopt;
    }
    auto offer = future.get();
    if (offer) {
        remember(*offer);
    }
    return offer;
}

// An unreadable clipboard and an empty one both give an empty list here. wholeItems keeps them
// apart by returning nothing for the first.
QList<PasteboardItem> X11Clipboard::items() const {
    const auto offer = readOffer();
    return offer ? itemsOf(*offer) : QList<PasteboardItem>();
}

std::optional<QList<PasteboardItem>> X11Clipboard::wholeItems() const {
    const auto offer = readOffer();
    if (!offer) {
        qCInfo(lcClipboard) << "the clipboard could not be read whole in time";
        return std::nullopt;
    }
    return itemsOf(*offer);
}

QCoro::Task<std::optional<QList<PasteboardItem>>> X11Clipboard::readWholeItems() const {
    QPointer<X11Clipboard> self(const_cast<X11Clipboard *>(this));
    auto result = std::make_shared<std::optional<Offer>>();
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    // Captures only shared state and not this. The result is stored before finish, so the
    // coroutine finds it complete when it resumes.
    post([result, promise](SelectionChannel &channel) {
        *result = channel.read(Clock::now() + readLimit);
        promise->finish();
    });
    co_await future;
    // The clipboard may have been destroyed during the wait, so self is tested before any member
    // is used.
    if (!self || !*result) {
        if (self) {
            qCInfo(lcClipboard) << "the clipboard could not be read whole in time";
        }
        co_return std::nullopt;
    }
    self->remember(**result);
    co_return itemsOf(**result);
}

// False means that the clipboard was not taken, that no answer came within 2 seconds, or that
// several items were given. In the last case an empty offer is still taken, so the old contents go
// all the same.
bool X11Clipboard::clearAndWrite(const QList<PasteboardItem> &items) {
    Offer offer;
    bool acceptable = true;
    if (items.size() > 1) {
        // The clipboard holds one item: several cannot be written as they are.
        qCWarning(lcClipboard) << "the clipboard holds one item, not" << items.size();
        acceptable = false;
    } else if (!items.isEmpty()) {
        offer = x11selection::offerFor(items.first(), m_lastRead);
    }
    // Counted before the worker takes the selection, whether or not that succeeds. With the
    // expected process back at 0, every recorded fetch counts until expectFetchBy names one.
    ++m_changeCount;
    const qint64 generation = ++m_generation;
    m_fetchers.clear();
    m_expectedFetcher = 0;
    auto result = std::make_shared<std::promise<bool>>();
    auto future = result->get_future();
    // The generation is set before take, so requests served from the new offer carry the new
    // number.
    post([this, offer, generation, result](SelectionChannel &channel) {
        *m_writtenGeneration = generation;
        result->set_value(channel.take(offer));
    });
    if (future.wait_for(workerSlack * 2) != std::future_status::ready) {
        qCWarning(lcClipboard) << "the clipboard could not be taken in time";
        return false;
    }
    const bool taken = future.get();
    if (!taken) {
        qCWarning(lcClipboard) << "the clipboard could not be taken";
    }
    return taken && acceptable;
}

qint64 X11Clipboard::fetchCount() const {
    return std::count_if(m_fetchers.cbegin(), m_fetchers.cend(), [this](std::int32_t processID) {
        // A 0 in the list matches whichever process is expected. With 42 expected, fetches by 42,
        // 0 and 77 count as 2.
        return m_expectedFetcher == 0 || processID == 0 || processID == m_expectedFetcher;
    });
}

void X11Clipboard::expectFetchBy(std::int32_t processID) {
    m_expectedFetcher = processID;
    post([processID](SelectionChannel &channel) { channel.expectFetchBy(processID); });
}

void X11Clipboard::refuseLateFetchBy(std::int32_t processID) {
    post([processID](SelectionChannel &channel) { channel.refuseLateFetchBy(processID); });
}

bool X11Clipboard::handOver() {
    // Set even if the attempt fails, so the destructor does not wait through a second one. The
    // wait below is at most 4 seconds.
    m_handedOver = true;
    auto result = std::make_shared<std::promise<bool>>();
    auto future = result->get_future();
    post([keeper = m_keeperCommand, result](SelectionChannel &channel) {
        result->set_value(handOverOn(channel, keeper));
    });
    if (future.wait_for(handOverLimit + workerSlack) != std::future_status::ready) {
        return false;
    }
    return future.get();
}

} // namespace dz
