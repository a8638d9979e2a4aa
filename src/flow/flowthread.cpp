#include "flowthread.h"

#include "childprocesses.h"

FlowThread::FlowThread(const QString &modFolder, bool folderHeld)
    : updateFlow(new UpdateFlow(modFolder, folderHeld))
{
    thread.setObjectName(QStringLiteral("UpdateFlow"));
    updateFlow->moveToThread(&thread);
    // After the event loop has ended, on the flow's thread: the last of its archivers is stopped before
    // the thread ends, so the thread may tie them to itself.
    QObject::connect(
        &thread, &QThread::finished, updateFlow, [flow = updateFlow] { delete flow; }, Qt::DirectConnection);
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
    thread.quit();
    thread.wait();
}
