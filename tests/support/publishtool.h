#ifndef PUBLISHTOOL_H
#define PUBLISHTOOL_H

#include <QString>
#include <QStringList>

// What a run of the built updater-publish tool did.
struct ToolRun
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// The built updater-publish, for a test that runs it alongside others or kills it.
QString publishToolProgram();

// Runs updater-publish with these arguments, for 30 s at most, so a hung run fails the test.
ToolRun runPublishTool(const QStringList &arguments);

// Runs updater-publish where it must refuse: it exits with exitCode, says message on standard error,
// prints nothing on standard output and leaves folder exactly as it was. Failures are reported
// through QTest.
void checkToolRefuses(const QString &folder, const QStringList &arguments, int exitCode, const QString &message);

#endif // PUBLISHTOOL_H
