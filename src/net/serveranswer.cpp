/*
 * Turns a server's answer into words for a failure line. failureReason() chooses between the
 * library's error text and the requested URL with its status, and encodingName() names the
 * compression a body came in. Where Quoting::Bounded lets a reason phrase or an unknown encoding
 * through, oneShortLine() first flattens and cuts it; with OwnWords both are left out and the
 * tables here supply what can be said.
 */
#include "serveranswer.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QVariant>

namespace {

// The standard reasons (RFC 9110, 6585) of the codes a file server answers with.
struct StandardReason
{
    int status;
    const char *text;
};
const StandardReason standardReasons[] = {
    {204, "No Content"},
    {205, "Reset Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {507, "Insufficient Storage"},
    {511, "Network Authentication Required"},
};

// Empty for a code the table lacks; failureReason() then shows the bare number, as in "HTTP 599".
QString standardReason(int status)
{
    for (const StandardReason &reason : standardReasons) {
        if (reason.status == status)
            return QString::fromLatin1(reason.text);
    }
    return QString();
}

} // namespace

namespace ServerAnswer {

QString failureReason(const QNetworkReply *reply, Quoting quoting)
{
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.toInt();
    // A transfer that failed after a good status (cut, stalled) or on a redirect the library refused:
    // the library's own words.
    if (!statusAttribute.isValid() || (status < 400 && reply->error() != QNetworkReply::NoError))
        return reply->errorString();
    QString reason = quoting == Quoting::Bounded
                         ? oneShortLine(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString())
                         : QString();
    // Empty with OwnWords, when the server sent no phrase (HTTP/2 has none), or when nothing
    // printable was left of it.
    if (reason.isEmpty())
        reason = standardReason(status);
    const QString code = QStringLiteral("HTTP %1").arg(status);
    // Both values go in with one arg() call: chained calls would take a "%2" inside the URL, as in
    // "%2F", for a place to fill. toDisplayString() leaves out a password in the URL.
    return QStringLiteral("%1 - %2").arg(reply->request().url().toDisplayString(),
                                         reason.isEmpty() ? code : code + QLatin1Char(' ') + reason);
}

QString encodingName(const QByteArray &encoding, Quoting quoting)
{
    static const char *const known[] = {"gzip", "x-gzip", "deflate", "br", "compress", "x-compress", "zstd"};
    const QByteArray written = encoding.trimmed();
    // The table's spelling is returned, not the server's: "GZIP" gives "gzip". A list such as
    // "gzip, br" matches no entry and is treated as unknown.
    for (const char *name : known) {
        if (written.compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(name);
    }
    return quoting == Quoting::Bounded ? oneShortLine(QString::fromLatin1(written)) : QString();
}

QString oneShortLine(const QString &text)
{
    QString line;
    for (const QChar c : text) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            line.append(QLatin1Char(' '));
            break;
        case QChar::Other_Format:
            break;
        default:
            line.append(c);
        }
    }
    // Collapses runs of spaces and trims the ends before the length is measured, so a line break
    // inside "Not Found" leaves one space and padding uses up none of maxQuoted.
    line = line.simplified();
    if (line.size() <= maxQuoted)
        return line;
    // Not between the halves of a surrogate pair.
    int kept = maxQuoted - 1;
    // With kept at 99, index 98 is the last to stay; if it opens a pair, 98 stay and the ellipsis
    // makes 99.
    if (line.at(kept - 1).isHighSurrogate())
        --kept;
    return line.left(kept) + QChar(0x2026);
}

} // namespace ServerAnswer
