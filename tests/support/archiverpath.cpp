/*
 * Changes PATH for the whole process and puts the saved value back on destruction, so objects
 * whose lives overlap must end in reverse order.
 */
#include "archiverpath.h"

#include <QDir>
#include <QFile>

ArchiverPath::ArchiverPath()
    : previousPath(qgetenv("PATH"))
{
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(standIn.folder()))
                        + QFile::encodeName(QString(QDir::listSeparator())) + previousPath);
}

ArchiverPath::~ArchiverPath()
{
    qputenv("PATH", previousPath);
}

bool ArchiverPath::useStandIn(const QByteArrayList &extraction)
{
    // Listing answers only the "l" command and the given actions only "x", so neither run plays
    // the other's part.
    QByteArrayList actions{ArchiverStandIn::onList(ArchiverStandIn::listsSettingsOnly())};
    for (const ArchiverStandIn::Action &action : extraction)
        actions.append(ArchiverStandIn::onExtract(action));
    return standIn.make(actions);
}

void ArchiverPath::hideArchiver()
{
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(standIn.folder())));
}
