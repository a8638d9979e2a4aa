#ifndef CHILDPROCESSES_H
#define CHILDPROCESSES_H

// The programs a process starts (the archiver) end when it ends, however it ends: on Windows a
// process killed from outside, by Task Manager or a build system, otherwise leaves its archiver
// writing into folders the next run cleans up, and under Wine one killed while starting it leaves
// the archiver stuck for good. Elsewhere this does nothing: an orphaned archiver finishes and ends.
namespace ChildProcesses {

// Call once, first thing in main(). Best effort: where the system refuses (a job that allows no
// nesting), everything works as before.
void endWithThisProcess();

} // namespace ChildProcesses

#endif // CHILDPROCESSES_H
