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

// Runs updater-publish with these arguments, for 30 s at most, so a hung run fails the test.
ToolRun runPublishTool(const QStringList &arguments);

#endif // PUBLISHTOOL_H
