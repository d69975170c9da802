// Where the correction service lives. The application's configuration names its base URL under
// "DAZEVIZA_API_URL"; without a usable value the built-in production base is used.
//
// The configuration is the build's value (CMake cache variable DAZEVIZA_API_URL), which the
// environment variable of the same name replaces for one run (the local service peer, a
// staging service). Nothing here checks the scheme: every client refuses a base that is not
// https when it builds a request.
#pragma once

#include <QUrl>

#include <optional>

namespace dz {

struct DazEvizaEndpoints {
    // Read anew on every call.
    static QUrl api();

    // The decision itself, for tests: the configured text (absent when the key is missing)
    // becomes the URL unchanged when a URL can be made from it, else the production base.
    static QUrl api(const std::optional<QString> &configured);

    static QUrl productionAPI();

    // The AI gateway of dictation, the build's value unless DAZEVIZA_TRANSCRIPTION_GATEWAY_URL
    // is set; read anew on every call. Not checked here: the credentials refuse a base that is
    // not https.
    static QUrl transcriptionGateway();
};

} // namespace dz
