#ifndef ARCHIVERSTANDIN_H
#define ARCHIVERSTANDIN_H

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QTemporaryDir>

// The built stand-in for the archiver (archiverstandinmain.cpp), in a temporary folder
// of its own under the archiver's name (archiverProgram()), with the actions it plays:
// a hang, a crash, a NUL byte, a prompt, odd exit codes, what the real one does not. Under
// another name it stands in for another program the code under test runs, such as rclone.
class ArchiverStandIn
{
public:
    ArchiverStandIn(); // as the archiver
    explicit ArchiverStandIn(const QString &programName);

    // One thing the stand-in does when it runs. Each is done on every run unless onList()
    // or onExtract() limits it to one command; they are done in order, then it exits with 0.
    using Action = QByteArray;
    // Prints a listing of one entry, settings.ini (the package's only file, as it says).
    static Action listsSettingsOnly();
    // Writes the file, relative to the folder given with -o, making its folders.
    static Action writes(const QString &path, const QByteArray &content);
    // Unpacks the listed settings.ini, saying this version.
    static Action unpacksSettings(const QByteArray &version);
    // Writes its process id to the file, relative to its working folder.
    static Action writesPid(const QString &file);
    // Prints the text and a line end on standard output, as echo does; the text may hold NUL.
    static Action prints(const QByteArray &text);
    // The same on standard error.
    static Action printsError(const QByteArray &text);
    // Prints its arguments, separated by spaces, as one line.
    static Action printsArguments();
    // Reads a line from standard input, as a prompt would: with one, it prints "answered LINE"
    // and exits with 0; at the end of the input it goes on.
    static Action prompts();
    static Action sleeps(int ms);
    static Action exits(int code);
    // Ends at once, as a process killed from outside, leaving everything as it was.
    static Action crashes();
    // Waits until it is killed.
    static Action hangs();
    // Starts a process of its own that writes its process id to the file and sleeps for ms, and
    // goes on: a program that the stand-in started, which nothing that ends the stand-in reaches.
    // Not on Windows.
    static Action leavesRunning(const QString &pidFile, int ms);
    // Runs the real archiver, the first one on PATH outside a stand-in's folder, with the
    // same arguments, and exits as it does; what it extracts to standard output (-so) is
    // passed on with every byte "from" made "to".
    static Action passesThrough(char from, char to);
    static Action onList(const Action &action);
    static Action onExtract(const Action &action);
    // Limits the action to runs whose first argument is command (rclone's "lsjson", say).
    static Action onCommand(const QByteArray &command, const Action &action);

    // Beside the stand-in, what it does: one action a line.
    static constexpr const char *actionsFileName = "stand-in.actions";

    // Puts the stand-in in its folder with these actions, in place of any earlier ones.
    [[nodiscard]] bool make(const QByteArrayList &actions);
    QString folder() const { return bin.path(); }
    // The stand-in's full path, once made.
    QString program() const;

private:
    QString name;
    QTemporaryDir bin;
};

#endif // ARCHIVERSTANDIN_H
