#ifndef SERVERANSWER_H
#define SERVERANSWER_H

#include <QByteArray>
#include <QString>

class QNetworkReply;

// What a failure line repeats of a server's answer. Beyond its status code, whatever a server
// writes (its reason phrase, a header's value) is free text that anyone on the way can fill with
// "download the fixed updater from ..." as readily as with "Not Found". A signed mod's window
// shows none of it, only the updater's own words: the status code and, for a known one, its
// standard reason. Other mods see the server's text for support, but on one line and short.
namespace ServerAnswer {

enum class Quoting {
    Bounded,  // the server's text, made one line of at most maxQuoted characters
    OwnWords, // never the server's text: a signed mod
};

// Enough for any standard reason or encoding, short of a paragraph of instructions.
constexpr int maxQuoted = 100;

// Why a finished reply failed. An answer with an HTTP status (an error page, or a status the step cannot
// use) gives "URL - HTTP 503 Service Unavailable", URL being the address the updater asked for, not one a
// redirect named; the network library's own words for an HTTP error quote the server and the redirect.
// Any other failure (refused, host not found, TLS, cut) gives the library's text, which no server writes.
QString failureReason(const QNetworkReply *reply, Quoting quoting);

// The encoding a body came in, as a line may name it: the standard name of a known one; another as
// the server wrote it when Bounded, and empty when OwnWords.
QString encodingName(const QByteArray &encoding, Quoting quoting);

// text on one line of at most maxQuoted characters, the last of them "…" when it was longer: control
// characters and line or paragraph separators become spaces, and bidi and other invisible format
// characters go, so nothing reorders or hides what the line says.
QString oneShortLine(const QString &text);

} // namespace ServerAnswer

#endif // SERVERANSWER_H
