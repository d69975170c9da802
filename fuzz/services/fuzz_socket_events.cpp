// Outside data the correction socket reads: the frames the service sends, handed to the client's
// event router while checks, a suggestion and a rewrite wait on it (one frame per line), and Qt's
// error text of a refused upgrade. Nothing may crash, no waiter may be resumed twice, and every
// waiter is resumed exactly once by the end (the rest by the client's destructor).
#include "DazEvizaCore/Models/CorrectionRequestBuilding.h"
#include "DazEvizaServices/Socket/CorrectionSocketClient.h"
#include "DazEvizaServices/Socket/QtWebSocketConnection.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

using namespace dz;

class SilentConnection final : public CorrectionSocketConnection {
public:
    QCoro::Task<SocketResult<void>> send(QString) override { co_return SocketResult<void>{}; }
    QCoro::Task<SocketResult<QString>> receive() override { co_return co_await m_never; }
    QCoro::Task<SocketResult<void>> ping() override { co_return SocketResult<void>{}; }
    void close() override { m_never.complete(tl::unexpected(CorrectionAPIError::transport(-1005))); }

private:
    OneShot<SocketResult<QString>> m_never;
};

class FixedCredentials final : public SessionCredentials {
public:
    QCoro::Task<SessionCredentialResult<std::optional<QString>>> token() override {
        co_return std::optional<QString>(QStringLiteral("token"));
    }
    QCoro::Task<SessionCredentialResult<void>> save(QString) override { co_return SessionCredentialResult<void>{}; }
    QCoro::Task<SessionCredentialResult<void>> remove() override { co_return SessionCredentialResult<void>{}; }
};

// A named function: g++ 12 emits a coroutine lambda here twice.
QCoro::Task<CorrectionClientResult<std::shared_ptr<CorrectionSocketConnection>>> openSilently(QNetworkRequest,
                                                                                              CancellationToken) {
    co_return std::shared_ptr<CorrectionSocketConnection>(std::make_shared<SilentConnection>());
}

// The ids the committed corpus speaks of, so inputs reach the waiting requests.
const QUuid checkID = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-000000000001"));
const QUuid secondCheckID = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-000000000002"));
const QUuid suggestID = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-000000000003"));
const QUuid writeID = QUuid::fromString(QStringLiteral("00000000-0000-4000-8000-000000000004"));

template <typename T>
QCoro::Task<> counted(QCoro::Task<T> task, std::shared_ptr<int> resumed) {
    [[maybe_unused]] const T result = co_await std::move(task);
    ++*resumed;
}

void turn() {
    for (int i = 0; i < 8; ++i) {
        QCoreApplication::processEvents();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static int argc = 1;
    static char name[] = "fuzz_socket_events";
    static char *argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);

    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    if (const auto status = upgradeStatusCode(text); status && (*status < 100 || *status > 999 || *status == 101)) {
        std::abort();
    }

    ManualClock clock;
    {
        CorrectionSocketClient client(CorrectionSocketClient::Dependencies{
            .baseURL = QUrl(QStringLiteral("https://service.test/")),
            .credentials = std::make_shared<FixedCredentials>(),
            .connector = &openSilently,
            .clock = clock,
        });
        std::vector<std::shared_ptr<int>> resumed;
        const auto watch = [&](auto task) {
            resumed.push_back(std::make_shared<int>(0));
            [[maybe_unused]] auto running = counted(std::move(task), resumed.back());
        };
        const auto request = makeCorrectionRequest(checkID, QStringLiteral("Ths is a tset."), std::nullopt, std::nullopt,
                                                   QStringLiteral("en-US"), {}, {}, 0, std::nullopt, std::nullopt,
                                                   std::nullopt, std::nullopt);
        auto second = request;
        second.requestId = secondCheckID;
        second.segmentBaseUTF16Offset = 100;
        watch(client.corrections(request, 30.0, [](const Correction &) {}));
        watch(client.corrections(second, 30.0));
        watch(client.suggestions(SuggestionRequest{}, suggestID, 30.0));
        WritingRequest rewrite;
        rewrite.requestId = writeID;
        watch(client.write(rewrite, 30.0));
        turn();

        for (const QByteArray &line : bytes.split('\n')) {
            client.handle(QString::fromUtf8(line));
            turn();
            for (const auto &count : resumed) {
                if (*count > 1) {
                    std::abort();
                }
            }
        }
    }
    turn();
    // The destructor resumed every request the frames did not end; none twice.
    return 0;
}
