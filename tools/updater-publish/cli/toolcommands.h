#ifndef TOOLCOMMANDS_H
#define TOOLCOMMANDS_H

class QCoreApplication;

// updater-publish's commands: reads the command line, runs what it asks for (publish, keygen,
// check or upload) and prints the outcome, as the author reads it.
namespace ToolCommands {

enum ExitCode { Done = 0, Refused = 1, UsageError = 2 };

// The program's exit code.
int run(QCoreApplication &app);

} // namespace ToolCommands

#endif // TOOLCOMMANDS_H
