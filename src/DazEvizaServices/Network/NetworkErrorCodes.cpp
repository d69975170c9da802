/*
 * Pure lookups over Qt's reply error and over HTTP status numbers, with no state, so the order of
 * calls does not matter to them. The transport first asks whether a reply's error merely repeats
 * its status, in which case the reply becomes an ordinary answer. Only otherwise does it translate
 * the error into a URL-loading code for the failure it returns.
 */
#include "DazEvizaServices/Network/NetworkErrorCodes.h"

namespace dz {

// The enum has one value for all handshake failures, so the caller passes in what it noted from
// the reply's sslErrors signal. The flag changes the result for SslHandshakeFailedError alone.
qint64 urlErrorCode(QNetworkReply::NetworkError error, bool certificateRejected) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return -1004;
    case QNetworkReply::HostNotFoundError:
        return -1003;
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ContentReSendError: // closed before any answer; never sent again
        return -1005;
    case QNetworkReply::TemporaryNetworkFailureError:
        return -1009;
    case QNetworkReply::SslHandshakeFailedError:
        return certificateRejected ? -1202 : -1200;
    // Takes the remaining errors, proxy and protocol ones included. The transport's own deadline
    // does not come through here: it reports -1001 itself before it looks at the reply's error.
    default:
        return -1;
    }
}

bool isHTTPStatusError(QNetworkReply::NetworkError error) {
    // Qt restates 4xx and 5xx in many classes (400 is ProtocolInvalidOperationError, 407 a
    // proxy error); what fails the exchange itself is the connection class below 100 and a
    // broken protocol.
    const int value = static_cast<int>(error);
    // ConnectionRefusedError is 1 and UnknownNetworkError is 99, so the whole connection class
    // stops here. A 407 arrives as ProxyAuthenticationRequiredError, 105, and passes. So does
    // ProxyConnectionRefusedError, 101, which has no status behind it; the transport therefore
    // also requires a status attribute before it treats the reply as an answer.
    if (value >= 1 && value <= 99) {
        return false;
    }
    // These two share the 300 range with ProtocolInvalidOperationError, Qt's value for a 400, so
    // they have to be excluded by name and not by range. NoError restates nothing and gives false.
    return error != QNetworkReply::ProtocolFailure && error != QNetworkReply::ProtocolUnknownError &&
           error != QNetworkReply::NoError;
}

QString httpReasonPhrase(qint64 status) {
    switch (status) {
    case 100: return QStringLiteral("Continue");
    case 101: return QStringLiteral("Switching Protocols");
    case 200: return QStringLiteral("OK");
    case 201: return QStringLiteral("Created");
    case 202: return QStringLiteral("Accepted");
    case 203: return QStringLiteral("Non-Authoritative Information");
    case 204: return QStringLiteral("No Content");
    case 205: return QStringLiteral("Reset Content");
    case 206: return QStringLiteral("Partial Content");
    case 300: return QStringLiteral("Multiple Choices");
    case 301: return QStringLiteral("Moved Permanently");
    case 302: return QStringLiteral("Found");
    case 303: return QStringLiteral("See Other");
    case 304: return QStringLiteral("Not Modified");
    case 305: return QStringLiteral("Use Proxy");
    case 307: return QStringLiteral("Temporary Redirect");
    case 308: return QStringLiteral("Permanent Redirect");
    case 400: return QStringLiteral("Bad Request");
    case 401: return QStringLiteral("Unauthorized");
    case 402: return QStringLiteral("Payment Required");
    case 403: return QStringLiteral("Forbidden");
    case 404: return QStringLiteral("Not Found");
    case 405: return QStringLiteral("Method Not Allowed");
    case 406: return QStringLiteral("Not Acceptable");
    case 407: return QStringLiteral("Proxy Authentication Required");
    case 408: return QStringLiteral("Request Timeout");
    case 409: return QStringLiteral("Conflict");
    case 410: return QStringLiteral("Gone");
    case 411: return QStringLiteral("Length Required");
    case 412: return QStringLiteral("Precondition Failed");
    case 413: return QStringLiteral("Content Too Large");
    case 414: return QStringLiteral("URI Too Long");
    case 415: return QStringLiteral("Unsupported Media Type");
    case 416: return QStringLiteral("Range Not Satisfiable");
    case 417: return QStringLiteral("Expectation Failed");
    case 421: return QStringLiteral("Misdirected Request");
    case 422: return QStringLiteral("Unprocessable Content");
    case 425: return QStringLiteral("Too Early");
    case 426: return QStringLiteral("Upgrade Required");
    case 428: return QStringLiteral("Precondition Required");
    case 429: return QStringLiteral("Too Many Requests");
    case 431: return QStringLiteral("Request Header Fields Too Large");
    case 451: return QStringLiteral("Unavailable For Legal Reasons");
    case 500: return QStringLiteral("Internal Server Error");
    case 501: return QStringLiteral("Not Implemented");
    case 502: return QStringLiteral("Bad Gateway");
    case 503: return QStringLiteral("Service Unavailable");
    case 504: return QStringLiteral("Gateway Timeout");
    case 505: return QStringLiteral("HTTP Version Not Supported");
    case 511: return QStringLiteral("Network Authentication Required");
    default:
        break;
    }
    // Statuses without a phrase of their own fall back to their class: 418 gives "Client Error"
    // and 599 gives "Server Error".
    if (status >= 100 && status <= 199) return QStringLiteral("Informational");
    if (status >= 200 && status <= 299) return QStringLiteral("Success");
    if (status >= 300 && status <= 399) return QStringLiteral("Redirected");
    if (status >= 400 && status <= 499) return QStringLiteral("Client Error");
    if (status >= 500 && status <= 599) return QStringLiteral("Server Error");
    // Reached below 100 and above 599, including the 0 that the transport reports for a reply
    // without a status.
    return QStringLiteral("Unknown Status");
}

} // namespace dz
