// The account service's answers and the stored account snapshot: each input is read by the
// five decoders (an account answer, a sign-in start, an error envelope, the sign-in options, a
// snapshot). None may crash; what reads must write back to text that reads as the same value,
// an account id always in upper case, and the providers derived from the options must be known.
#include "DazEvizaBilling/AccountWireTypes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

template <typename T>
void roundTrip(const T &value) {
    const auto bytes = value.encode();
    if (!bytes) {
        std::abort();
    }
    const auto again = T::decode(*bytes);
    if (!again || !(*again == value)) {
        std::abort();
    }
}

void checkAccount(const dz::SubscriberAccount &account) {
    const QString id = account.idText();
    if (id != id.toUpper() || id.size() != 36) {
        std::abort();
    }
    if (account.provider() == dz::AuthProvider::google && account.appleLinked) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));

    if (const auto response = dz::SubscriberResponse::decode(bytes)) {
        checkAccount(response->account);
        roundTrip(*response);
    }
    if (const auto start = dz::WebSignInStart::decode(bytes)) {
        if (!start->url.isValid() || start->url.isRelative()) {
            std::abort();
        }
    }
    if (const auto envelope = dz::AccountErrorEnvelope::decode(bytes)) {
        roundTrip(*envelope);
    }
    if (const auto options = dz::SignInOptions::decode(bytes)) {
        const auto providers = options->providers();
        if (providers.size() > 2 || (!options->webSignInProviders && options->webSignInAvailable != true &&
                                     !providers.isEmpty())) {
            std::abort();
        }
        roundTrip(*options);
    }
    if (const auto snapshot = dz::AccountSnapshot::decode(bytes)) {
        checkAccount(snapshot->account);
        roundTrip(*snapshot);
        const QString text = dz::AccountSnapshot::text(snapshot->account);
        const auto reread = dz::AccountSnapshot::decode(text.toUtf8());
        if (!reread || !(reread->account == snapshot->account) || dz::AccountSnapshot::text(reread->account) != text) {
            std::abort();
        }
    }
    return 0;
}
