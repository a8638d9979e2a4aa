#ifndef MODSETTINGS_H
#define MODSETTINGS_H

#include "inifile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

// A mod's settings.ini as the updater and the publishing tool read it: what
// the mod is, which version is installed and where its updates come from.
// The same reading judges a player's folder and a package about to be published.
struct ModSettings
{
    enum class Status {
        Read,             // the "[%General]" section was there
        Missing,          // no such file
        Unreadable,       // it exists but cannot be opened or parsed
        NoGeneralSection, // readable, but nothing under "[%General]" (often a plain "[General]")
        TooLarge,         // over maxFileSize: not a mod's settings, and not read at all
    };

    // What a read file holds that the updater cannot work with as written.
    enum class Problem {
        NoVersion,          // no Version: the installed version counts as 0
        NoUrl,              // no server address
        UrlNotHttp,         // not "http://" or "https://": the updater speaks nothing else
        UrlWithoutHost,     // no server name after the scheme, or not an address at all
        UrlQueryOrFragment, // a "?" or "#": the update paths appended to it would land inside them
        UrlWithSpace,       // a space or other blank, which no server path is asked with
        TimeoutOutOfRange,  // Timeout is not a whole number of seconds from 1 to longestTimeoutSeconds
    };

    // A mirror the updater never asks, and why.
    struct MirrorProblem
    {
        QString mirror;
        Problem problem = Problem::UrlNotHttp;
    };

    // A key written twice under "[%General]", and the value QSettings takes: the last one written.
    struct DuplicateKey
    {
        QString key;
        QString usedValue;
    };

    // A mod's settings take a few hundred bytes; one far larger is read no further than this.
    static constexpr qint64 maxFileSize = 64 * 1024;
    static constexpr int defaultTimeoutSeconds = 30;
    static constexpr int longestTimeoutSeconds = 3600;

    Status status = Status::Missing;
    // How the file's bytes were decoded; anything but UTF-8 is worth re-saving as UTF-8.
    Ini::Encoding encoding = Ini::Encoding::Utf8;
    QString modName;
    QString version;
    QString url;
    // Further copies of the site, tried in this order when url does not answer: Mirrors= as space-separated
    // base URLs, each as written.
    QStringList mirrors;
    QByteArray publicKey;                // as written, trimmed; empty when absent
    QString timeout;                     // as written; empty when absent
    QVector<DuplicateKey> duplicateKeys; // in the order they are repeated

    bool isRead() const { return status == Status::Read; }
    // The problems of a read file, in the order of Problem; none for a file that was not read.
    QVector<Problem> problems() const;
    // What makes url unusable as a mod's update address, or nothing when players can use it.
    // The updater asks nothing of such an address, and the publishing tool refuses a package
    // carrying one: its players could never hear of a later release.
    static std::optional<Problem> urlProblem(const QString &url);
    // The mirrors urlProblem() refuses, in the order written; none for a file that was not read.
    QVector<MirrorProblem> mirrorProblems() const;
    // The mirrors urlProblem() passes, in the order written: the ones the updater asks after url.
    QStringList usableMirrors() const;
    // Timeout as written when it is in range, otherwise the default.
    int timeoutSeconds() const;

    // Reads at most maxFileSize + 1 bytes of the file.
    static ModSettings read(const QString &fileName);
    // The same for a file's content, e.g. one streamed out of a package; over maxFileSize it is TooLarge.
    static ModSettings parse(const QByteArray &content);
};

#endif // MODSETTINGS_H
