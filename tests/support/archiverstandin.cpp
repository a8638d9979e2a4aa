/*
 * Composes one-line actions for a scripted program and installs that program with its script in a
 * temporary folder. The factory methods return lines that start with "*", and onCommand() narrows
 * a line to one command. make() joins the lines into the actions file beside the copied program,
 * so it has to succeed before the program is run.
 */
#include "archiverstandin.h"

#include "archiverprogram.h"

#include <QDir>
#include <QFile>

namespace {

// The actions file's form is described in archiverstandinmain.cpp: "COMMAND VERB ARGUMENT...",
// with each argument percent-encoded and "*" for every command.
ArchiverStandIn::Action action(const QByteArray &verb, const QByteArrayList &arguments = {})
{
    QByteArray line = "* " + verb;
    // Encoding turns a space into %20 and a line end into %0A, so an argument can break neither
    // the split into words nor the rule of one action a line.
    for (const QByteArray &argument : arguments)
        line += ' ' + argument.toPercentEncoding("/[]=");
    return line;
}

} // namespace

ArchiverStandIn::ArchiverStandIn()
    : name(archiverProgram())
{
}

ArchiverStandIn::ArchiverStandIn(const QString &programName)
    : name(programName)
{
}

ArchiverStandIn::Action ArchiverStandIn::listsSettingsOnly()
{
    return action("list-settings");
}

ArchiverStandIn::Action ArchiverStandIn::writes(const QString &path, const QByteArray &content)
{
    return action("write", {path.toUtf8(), content});
}

ArchiverStandIn::Action ArchiverStandIn::unpacksSettings(const QByteArray &version)
{
    // For version 2 the content travels as "[%25General]%0AVersion=2%0A".
    return writes(QStringLiteral("settings.ini"), "[%General]\nVersion=" + version + "\n");
}

ArchiverStandIn::Action ArchiverStandIn::writesPid(const QString &file)
{
    return action("write-pid", {file.toUtf8()});
}

ArchiverStandIn::Action ArchiverStandIn::prints(const QByteArray &text)
{
    return action("print", {text});
}

ArchiverStandIn::Action ArchiverStandIn::printsError(const QByteArray &text)
{
    return action("print-error", {text});
}

ArchiverStandIn::Action ArchiverStandIn::printsArguments()
{
    return action("print-arguments");
}

ArchiverStandIn::Action ArchiverStandIn::prompts()
{
    return action("prompt");
}

ArchiverStandIn::Action ArchiverStandIn::sleeps(int ms)
{
    return action("sleep", {QByteArray::number(ms)});
}

ArchiverStandIn::Action ArchiverStandIn::exits(int code)
{
    return action("exit", {QByteArray::number(code)});
}

ArchiverStandIn::Action ArchiverStandIn::crashes()
{
    return action("crash");
}

ArchiverStandIn::Action ArchiverStandIn::hangs()
{
    return action("hang");
}

ArchiverStandIn::Action ArchiverStandIn::leavesRunning(const QString &pidFile, int ms)
{
    return action("leave-running", {pidFile.toUtf8(), QByteArray::number(ms)});
}

ArchiverStandIn::Action ArchiverStandIn::passesThrough(char from, char to)
{
    // A one-byte array can hold NUL too, which is then written as %00.
    return action("pass-through", {QByteArray(1, from), QByteArray(1, to)});
}

ArchiverStandIn::Action ArchiverStandIn::onList(const Action &action)
{
    return onCommand("l", action);
}

ArchiverStandIn::Action ArchiverStandIn::onExtract(const Action &action)
{
    return onCommand("x", action);
}

ArchiverStandIn::Action ArchiverStandIn::onCommand(const QByteArray &command, const Action &action)
{
    // Everything from the first space on is kept: "* exit 3" limited to "x" becomes "x exit 3".
    // Limiting a line again replaces the earlier command.
    return command + action.mid(action.indexOf(' '));
}

bool ArchiverStandIn::make(const QByteArrayList &actions)
{
    const QString program = this->program();
    QFile actionsFile(QDir(bin.path()).filePath(QLatin1String(actionsFileName)));
    // On a second call the program is already there and is not copied again, since QFile::copy()
    // fails on an existing target; opening with WriteOnly empties the old actions file. The flush
    // brings out a write error that buffering would otherwise hide from the result.
    const QByteArray content = actions.join('\n') + '\n';
    // A copy keeps the built program's permissions, so it can run.
    return bin.isValid() && (QFile::exists(program) || QFile::copy(QStringLiteral(ARCHIVER_STAND_IN), program))
           && actionsFile.open(QIODevice::WriteOnly) && actionsFile.write(content) == content.size()
           && actionsFile.flush();
}

QString ArchiverStandIn::program() const
{
    // The path is only composed, not checked, which lets make() use it as the copy's target.
    return QDir(bin.path()).filePath(name);
}
