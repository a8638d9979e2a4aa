// updater-publish: puts a new version of the mod on an update site.

#include "publisher.h"
#include "updatefiles.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

namespace {

enum ExitCode { Published = 0, Refused = 1, UsageError = 2 };

int usageError(const QString &message)
{
    QTextStream(stderr) << "updater-publish: " << message << "\nRun with --help for usage.\n";
    return UsageError;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("updater-publish"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral(
            "Publishes version N of the mod on an update site: copies PACKAGE to SITE/update/N/update.zip\n"
            "and writes SITE/update/V/version.ini for each older version V, so that V's updater offers N.\n"
            "Versions are written as digits only and must fit a signed 32-bit number.\n"
            "Size in version.ini is 1024-based: \"512 B\", \"980 KB\", \"12.4 MB\".\n"
            "The package must be an archive that 7za can list and test without errors. It is refused when it\n"
            "- is encrypted,\n"
            "- holds links, special files, or paths that are absolute or climb out with \"..\",\n"
            "- brings a top-level name that the updater keeps for its own files:\n"
            "  %1,\n"
            "- has non-ASCII names not stored as UTF-8 (they unpack garbled on other system languages),\n"
            "- unpacks to more than %2 times its size, unless --allow-ratio is given.\n"
            "Nothing is written unless every check passes.")
            .arg(UpdateFiles::reservedNames().join(QStringLiteral(", ")))
            .arg(Publisher::maxUnpackRatio));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("SITE"), QStringLiteral("The folder served at the mod's URL."));
    parser.addPositionalArgument(QStringLiteral("N"), QStringLiteral("The new version number."));
    parser.addPositionalArgument(QStringLiteral("PACKAGE"), QStringLiteral("The package of version N."));
    const QCommandLineOption fromOption(QStringLiteral("from"),
                                        QStringLiteral("Offer N to these older versions, comma-separated, e.g. 1,2,3."),
                                        QStringLiteral("versions"));
    const QCommandLineOption allOlderOption(QStringLiteral("all-older"),
                                            QStringLiteral("Offer N to every version folder in SITE/update below N."));
    const QCommandLineOption allowRatioOption(
        QStringLiteral("allow-ratio"),
        QStringLiteral("Accept a package that unpacks to more than %1 times its size (content that really "
                       "compresses that well).")
            .arg(Publisher::maxUnpackRatio));
    parser.addOption(fromOption);
    parser.addOption(allOlderOption);
    parser.addOption(allowRatioOption);
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 3)
        return usageError(QStringLiteral("Give SITE, N and PACKAGE."));
    if (parser.isSet(fromOption) == parser.isSet(allOlderOption))
        return usageError(QStringLiteral("Give either --from or --all-older."));

    QStringList olderVersions;
    for (const QString &list : parser.values(fromOption)) {
        for (const QString &version : list.split(QLatin1Char(','), Qt::SkipEmptyParts))
            olderVersions.append(version.trimmed());
    }

    Publisher publisher(arguments.at(0), arguments.at(1), arguments.at(2));
    publisher.setOlderVersions(olderVersions);
    publisher.setAllOlder(parser.isSet(allOlderOption));
    publisher.setAllowRatio(parser.isSet(allowRatioOption));
    const bool published = publisher.publish();

    // Files written before a failure are listed too: they are on the site now.
    QTextStream out(stdout);
    for (const QString &file : publisher.writtenFiles())
        out << "Wrote " << QDir::toNativeSeparators(file) << '\n';
    out.flush();
    if (!published) {
        QTextStream(stderr) << "updater-publish: " << publisher.errorString() << '\n';
        return Refused;
    }
    return Published;
}
