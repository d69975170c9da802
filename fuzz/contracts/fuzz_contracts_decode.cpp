// Feeds arbitrary bytes to every message decoder. Whatever decodes must encode, and the encoded
// bytes must decode to an equal value that encodes to the same bytes again. Whatever parses as
// JSON must write and parse again to the same bytes.
#include "DazEvizaCore/Generated/AppleAdsAttribution.h"
#include "DazEvizaCore/Generated/CorrectionSocketCommand.h"
#include "DazEvizaCore/Generated/CorrectionSocketEvent.h"
#include "DazEvizaCore/Generated/LogUploadRequest.h"
#include "DazEvizaCore/Generated/ServiceErrorCode.h"
#include "DazEvizaCore/Generated/TranscriptionTokenResponse.h"
#include "DazEvizaCore/Generated/WritingResponse.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Being noreturn, it lets callers dereference a result right after the check that guards it. The
// printed name is the only clue to which type broke, since one template serves them all.
[[noreturn]] void failure(const char *what) {
    std::fprintf(stderr, "round trip broken: %s\n", what);
    std::abort();
}

template <typename T>
void roundTrip(QByteArrayView bytes, const char *name) {
    const auto value = dz::json::decodeBytes<T>(bytes);
    if (!value) {
        // Rejecting the bytes is a normal outcome, and the next type still gets its turn with the
        // same input.
        return;
    }
    const auto encoded = dz::json::write(dz::json::Coding<T>::encode(*value));
    if (!encoded) {
        failure(name);
    }
    const auto again = dz::json::decodeBytes<T>(*encoded);
    // Values are compared as well as bytes: a field dropped by encode would be missing from both
    // encodings, so the bytes would match and only this check would notice.
    if (!again || !dz::valueEqual(*again, *value)) {
        failure(name);
    }
    // The second encoding is held against the first, not against the input, which may differ in
    // white space.
    const auto encodedAgain = dz::json::write(dz::json::Coding<T>::encode(*again));
    if (!encodedAgain || *encodedAgain != *encoded) {
        failure(name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    if (const auto json = dz::json::parse(bytes)) {
        // A real with a whole value comes back as an integer, so the written form settles
        // after one round and must stay fixed from there.
        const auto written = dz::json::write(*json);
        // A default-constructed expected holds a value, not an error, so after a failed write the
        // later steps still run on an empty value. That is why the condition below tests every
        // stage, beginning with written.
        const auto settled = written ? dz::json::parse(*written) : tl::expected<dz::JsonValue, dz::DecodeError>();
        const auto settledBytes = settled ? dz::json::write(*settled) : tl::expected<QByteArray, dz::EncodeError>();
        const auto again = settledBytes ? dz::json::parse(*settledBytes) : tl::expected<dz::JsonValue, dz::DecodeError>();
        // The second and third writings are compared; the first may still differ from them.
        // settledBytes is known to hold a value by then, so a failed last write counts as unequal.
        if (!written || !settled || !settledBytes || !again || dz::json::write(*again) != settledBytes) {
            failure("JsonValue");
        }
    }

    roundTrip<dz::CorrectionRequest>(bytes, "CorrectionRequest");
    roundTrip<dz::CorrectionResponse>(bytes, "CorrectionResponse");
    roundTrip<dz::Correction>(bytes, "Correction");
    roundTrip<dz::TokenUsage>(bytes, "TokenUsage");
    roundTrip<dz::CorrectionSocketCommand>(bytes, "CorrectionSocketCommand");
    roundTrip<dz::SuggestionRequest>(bytes, "SuggestionRequest");
    roundTrip<dz::CorrectionSocketEvent>(bytes, "CorrectionSocketEvent");
    roundTrip<dz::CorrectionSocketTiming>(bytes, "CorrectionSocketTiming");
    roundTrip<dz::CorrectionSocketError>(bytes, "CorrectionSocketError");
    roundTrip<dz::WritingRequest>(bytes, "WritingRequest");
    roundTrip<dz::WritingAdjustment>(bytes, "WritingAdjustment");
    roundTrip<dz::WritingResponse>(bytes, "WritingResponse");
    roundTrip<dz::LogUploadRequest>(bytes, "LogUploadRequest");
    roundTrip<dz::LogUploadResponse>(bytes, "LogUploadResponse");
    roundTrip<dz::TranscriptionTokenResponse>(bytes, "TranscriptionTokenResponse");
    roundTrip<dz::TranscriptionReleaseRequest>(bytes, "TranscriptionReleaseRequest");
    roundTrip<dz::AppleAdsAttribution>(bytes, "AppleAdsAttribution");
    roundTrip<dz::ServiceErrorCode>(bytes, "ServiceErrorCode");
    roundTrip<dz::ClientErrorCode>(bytes, "ClientErrorCode");
    roundTrip<dz::CorrectionCategory>(bytes, "CorrectionCategory");
    // Bare scalars at the top level exercise the number and string codings without an enclosing
    // message.
    roundTrip<qint64>(bytes, "integer");
    roundTrip<double>(bytes, "real");
    roundTrip<QString>(bytes, "string");
    // Zero also covers inputs that nothing decoded; libFuzzer would keep an input out of the
    // corpus on -1.
    return 0;
}
