#include "flowthread.h"

#include "childprocesses.h"

FlowThread::FlowThread(const QString &modFolder, bool folderHeld)
    : updateFlow(new UpdateFlow(modFolder, folderHeld))
{
    thread.setObjectName(QStringLiteral("UpdateFlow"));
    updateFlow->moveToThread(&thread);
    thread.start();
}

UpdateFlow::Opening FlowThread::open()
{
    UpdateFlow::Opening opening;
    QMetaObject::invokeMethod(
        updateFlow,
        [this, &opening] {
            ChildProcesses::tieToThisThread();
            opening = updateFlow->open();
        },
        Qt::BlockingQueuedConnection);
    return opening;
}

FlowThread::~FlowThread()
{
    // On the flow's thread, while its event loop still runs: what the steps let go of as they end (replies,
    // the managers' own objects) is deleted there before the thread ends, and the last of its archivers is
    // stopped before it, so the thread may tie them to itself.
    QMetaObject::invokeMethod(
        updateFlow, [flow = updateFlow] { delete flow; }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}
