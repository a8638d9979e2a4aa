/*
 * Changes PATH for the whole test process, so programs started while the object lives inherit it,
 * and the destructor restores the saved value.
 */
#include "archiverpath.h"

#include <QFile>

ArchiverPath::ArchiverPath()
    : previousPath(qgetenv("PATH"))
{
    qputenv("PATH", QFile::encodeName(bin.path()) + ':' + previousPath);
}

ArchiverPath::~ArchiverPath()
{
    qputenv("PATH", previousPath);
}

bool ArchiverPath::useStandIn(const QByteArray &script)
{
    QFile standIn(bin.filePath(QStringLiteral("7za")));
    const QByteArray content = "#!/bin/sh\n"
                               "if [ \"$1\" = l ]; then printf '%s\\n' ---------- 'Path = settings.ini'; exit 0; fi\n"
                               "for arg; do case \"$arg\" in -o*) staging=\"${arg#-o}\";; esac; done\n"
                               + script + "\n";
    // The owner's execute bit is what lets the script be started through PATH.
    return standIn.open(QIODevice::WriteOnly) && standIn.write(content) == content.size()
           && standIn.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QByteArray ArchiverPath::unpacksSettings(const QByteArray &version)
{
    // The shell's printf turns %% into one %, so the file begins with [%General].
    return "printf '[%%General]\\nVersion=" + version + "\\n' > \"$staging/settings.ini\"";
}

void ArchiverPath::hideArchiver()
{
    // previousPath stays untouched for the destructor.
    qputenv("PATH", QFile::encodeName(bin.path()));
}
