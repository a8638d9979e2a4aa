#ifndef PUBLISHCOMMANDLINE_H
#define PUBLISHCOMMANDLINE_H

#include "publication.h"

#include <QString>
#include <QStringList>

class QCoreApplication;

// What updater-publish is asked to do, read from its command line: publish a version, or one of
// the commands keygen, check and upload.
class PublishCommandLine
{
public:
    enum class Command { Publish, Keygen, Check, Upload };

    // Reads the program's arguments. --help, and what QCommandLineParser itself cannot read, end
    // the program there, as that parser does. False, with errorString(), for arguments that make
    // no command.
    bool parse(QCoreApplication &app);

    Command command() const { return asked; }
    // keygen: KEYFILE; check: SITE; upload: SITE and each DEST, in order.
    QStringList operands() const { return commandOperands; }
    // publish: everything asked of the publication, as Publisher takes it.
    const Publication &publication() const { return options; }
    QString errorString() const { return error; }

private:
    bool fail(const QString &message);

    Command asked = Command::Publish;
    QStringList commandOperands;
    Publication options;
    QString error;
};

#endif // PUBLISHCOMMANDLINE_H
