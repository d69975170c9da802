// The sign-in callback check over any text: the first line is the expected state, the rest the
// URL as it would arrive. Nothing may crash, and a code is returned only for a URL that keeps
// every rule: the application's scheme and sign-in host, one state equal to the expected one,
// no "error", one "code" whose value is the returned 43 base64url characters.
#include "DazEvizaBilling/WebSignInCallback.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool isCodeCharacter(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
}

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype newline = text.indexOf(u'\n');
    const QString state = newline < 0 ? QStringLiteral("st4te") : text.first(newline);
    const QString urlText = newline < 0 ? text : text.sliced(newline + 1);

    for (const auto mode : {QUrl::StrictMode, QUrl::TolerantMode}) {
        const QUrl url(urlText, mode);
        const auto code = dz::authorizationCode(url, state);
        if (!code) {
            continue;
        }
        require(code->size() == 43 && std::all_of(code->cbegin(), code->cend(), isCodeCharacter));
        require(url.scheme() == QLatin1StringView("dazeviza-app") && url.host() == QLatin1StringView("sign-in"));
        require(!state.isEmpty());
        const auto items = dz::strictQueryItems(url);
        require(items.has_value());
        int states = 0;
        int codes = 0;
        for (const auto &item : *items) {
            require(item.name != QLatin1StringView("error"));
            if (item.name == QLatin1StringView("state")) {
                ++states;
                require(item.value == state);
            }
            if (item.name == QLatin1StringView("code")) {
                ++codes;
                require(item.value == *code);
            }
        }
        require(states == 1 && codes == 1);
    }
    return 0;
}
