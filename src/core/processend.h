#ifndef PROCESSEND_H
#define PROCESSEND_H

// How main() ends once everything of the program's own is closed. On Windows, with MinGW's runtime, the
// unloading that ExitProcess runs can wait forever: libstdc++ deletes a thread-local key under
// winpthreads' lock, and a thread ExitProcess killed while it ran its own thread-local clean-up holds that
// lock for good. The update flow's threads, and those Qt's network managers make for it, end just before
// the process does, so the window's process could linger, unseen, after its window had closed; the tests
// under Wine hung so in one run of a few.
namespace ProcessEnd {

// Returns exitCode for main() to return, except on Windows: there the output is flushed and the process
// ends at once with exitCode, the system closing its handles and files as on any exit.
int finish(int exitCode);

} // namespace ProcessEnd

#endif // PROCESSEND_H
