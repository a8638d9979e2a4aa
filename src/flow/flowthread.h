#ifndef FLOWTHREAD_H
#define FLOWTHREAD_H

#include "updateflow.h"

#include <QString>
#include <QThread>

// An UpdateFlow on a thread of its own, with everything it makes there: its network managers, steps,
// timers and archivers. Nothing the flow waits for (a reply's headers, which Qt merges on the thread
// that owns the reply, a slow disk, a big check) can then hold up the thread that draws the window.
// Talk to the flow only through queued calls and its signals: it belongs to that thread.
class FlowThread
{
public:
    FlowThread(const QString &modFolder, bool folderHeld);
    // Deletes the flow on its own thread, which the install needs to leave the mod whole, then ends
    // the thread. Disconnect from the flow first: nothing it says while it goes reaches anyone.
    ~FlowThread();
    FlowThread(const FlowThread &) = delete;
    FlowThread &operator=(const FlowThread &) = delete;

    UpdateFlow *flow() const { return updateFlow; }
    // Has the flow open the folder on its thread (UpdateFlow::open()) and returns what it found, as the window's
    // start waits for it. Once, after connecting to the flow: what it reports from then on reaches whoever listens.
    UpdateFlow::Opening open();

private:
    QThread thread;
    UpdateFlow *updateFlow;
};

#endif // FLOWTHREAD_H
