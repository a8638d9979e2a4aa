/*
 * Reduces a failed request to one cause, from the HTTP status first; the library's error code
 * decides alone only when no status test has matched.
 */
#include "networkfailure.h"

NetworkFailure networkFailureOf(QNetworkReply::NetworkError error, int httpStatus)
{
    if (httpStatus == 404 || httpStatus == 410)
        return NetworkFailure::NotFound;
    // 408 and 429 must be picked out before the next test, which would turn them into
    // AccessDenied.
    if (httpStatus >= 500 || httpStatus == 408 || httpStatus == 429)
        return NetworkFailure::ServerFailing;
    if (httpStatus >= 400)
        return NetworkFailure::AccessDenied;
    // The library refuses to follow a redirect to another scheme with the error of an unknown one.
    if (httpStatus >= 300 && error == QNetworkReply::ProtocolUnknownError)
        return NetworkFailure::ForeignRedirect;
    // A status below 400 can still come with an error: 200 with RemoteHostClosedError gives
    // ConnectionLost.
    switch (error) {
    case QNetworkReply::InsecureRedirectError:
        return NetworkFailure::InsecureRedirect;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return NetworkFailure::Unreachable;
    case QNetworkReply::RemoteHostClosedError:
        return NetworkFailure::ConnectionLost;
    // Only with a status below 300; a 3xx with this error has already returned ForeignRedirect.
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
        return NetworkFailure::BadAddress;
    case QNetworkReply::SslHandshakeFailedError:
        return NetworkFailure::Secure;
    default:
        // NoError lands here too, so Other does not prove a failure.
        return NetworkFailure::Other;
    }
}
