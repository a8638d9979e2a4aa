#ifndef NETWORKFAILURE_H
#define NETWORKFAILURE_H

#include <QNetworkReply>

// Where a transfer failed, in the few cases a player can tell apart and act on;
// the network library's many error codes fall into these.
enum class NetworkFailure {
    Unreachable,      // no connection to the server: refused, host not found, no network
    ConnectionLost,   // the server closed the connection part-way
    BadAddress,       // the mod's URL is empty or not an http(s) address
    ForeignRedirect,  // the server redirected to an address that is not http(s), such as file: or ftp:
    InsecureRedirect, // an https address redirected to http: never followed, the answer could be anyone's
    NotFound,         // 404 or 410: the server has no such file
    AccessDenied,     // another 4xx: the server refuses to give it
    ServerFailing,    // 5xx, 408 or 429: the server is busy or broken
    Secure,           // the TLS handshake failed
    Other,
};

NetworkFailure networkFailureOf(QNetworkReply::NetworkError error, int httpStatus);

#endif // NETWORKFAILURE_H
