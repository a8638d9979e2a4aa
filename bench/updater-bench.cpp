// Runs update steps (search, download, install) of the real Updater window in
// the current folder, in turn in the same window as a player's clicks, and
// prints for each how long it took, how long the event loop was held up at
// worst, and the process's peak memory so far, on one line for bench.sh. As
// for a player, Download acts on what a Search offered and Install on what a
// Download fetched, so a run names the steps before the one it measures.
// "recover" times the window's start in a folder whose install was cut off
// half-way through switching the files of update.staging in. "flood" is a
// Search whose answer brings more header lines than the updater takes, which
// must end refused; "idle" measures the window for idleMs with nothing to do,
// the event loop's gaps at rest.

#include "expectedtexts.h"
#include "fileswitch.h"
#include "interruptedinstall.h"
#include "peakmemory.h"
#include "modsettings.h"
#include "updatefiles.h"
#include "updater.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// No step of the benchmark should take this long; a hung step must still end the run.
const int stepTimeoutMs = 10 * 60 * 1000;

// The heartbeat whose lateness shows how long the event loop was blocked.
const int heartbeatMs = 10;

// How long "idle" watches the window doing nothing: about as long as a flood's Search takes on Qt 5.
const int idleMs = 10000;

QString lastLogLine(const QTextEdit *log)
{
    return log->document()->lastBlock().text();
}

// Calls back whenever a widget is enabled or disabled, so the step's end is
// seen the moment the window announces it, not at the next poll.
class EnabledWatcher : public QObject
{
public:
    EnabledWatcher(QWidget *widget, std::function<void(bool)> onChange)
        : QObject(widget)
        , widget(widget)
        , onChange(std::move(onChange))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget && event->type() == QEvent::EnabledChange)
            onChange(widget->isEnabled());
        return false;
    }

private:
    QWidget *widget;
    std::function<void(bool)> onChange;
};

// Leaves the state of an install killed half-way through its switch: the
// journal written, half of the staged files moved in, their old ones aside.
bool interruptHalfWay(QString *error)
{
    // The package is already unpacked in the staging folder; the first half of its files move.
    const QString folder = QDir::currentPath();
    InstallPlan plan;
    FileSwitch::Result refusal;
    if (!FileSwitch(folder).makePlan(&plan, &refusal)) {
        *error = QStringLiteral("the staged files were refused: ") + refusal.path;
        return false;
    }
    QStringList moves;
    for (int i = 0; i < plan.files.size() / 2; ++i) {
        const InstallPlan::File &file = plan.files.at(i);
        if (file.replaces)
            moves << QStringLiteral("aside:") + file.path;
        moves << QStringLiteral("in:") + file.path;
    }
    return leaveInterruptedInstall(folder, {}, moves, error);
}

// Times the window's start, which puts the interrupted install's old files back.
int benchRecovery()
{
    QString error;
    if (!interruptHalfWay(&error)) {
        std::fprintf(stderr, "cannot prepare the interrupted install: %s\n", qPrintable(error));
        return 70;
    }
    QElapsedTimer wall;
    wall.start();
    Updater window(QDir::currentPath());
    const qint64 wallNs = wall.nsecsElapsed();
    const QString firstLine = window.findChild<QTextEdit *>(QStringLiteral("textLog"))->document()->firstBlock().text();
    // The old files are back once the journal is gone; the staged and backup trees go in the background.
    const bool ok = firstLine == ExpectedText::interruptedRolledBack && !QFileInfo::exists(UpdateFiles::journal);
    if (!ok)
        std::fprintf(stderr, "recovery failed: %s\n", qPrintable(firstLine));
    std::printf("mode=recover ok=%d wall_ms=%lld max_gap_ms=%.1f max_gap_end_ms=0 peak_rss_kib=%lld\n", ok ? 1 : 0,
                (wallNs + 500000) / 1000000, wallNs / 1e6, peakMemoryKib());
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QStringList steps;
    for (int i = 1; i < argc; ++i)
        steps << QString::fromLocal8Bit(argv[i]);
    if (steps == QStringList{QStringLiteral("recover")})
        return benchRecovery();
    // Each alone: a Search refused, and no click at all.
    const bool alone = steps == QStringList{QStringLiteral("flood")} || steps == QStringList{QStringLiteral("idle")};
    // Each step needs the one before it: the window ignores a click it has nothing for.
    const QStringList order{QStringLiteral("search"), QStringLiteral("download"), QStringLiteral("install")};
    bool inOrder = !steps.isEmpty() && !alone;
    for (int i = 0; inOrder && i < steps.size(); ++i) {
        const int place = order.indexOf(steps.at(i));
        inOrder = place == 0 || (place > 0 && steps.mid(0, i).contains(order.at(place - 1)));
    }
    if (!inOrder && !alone) {
        std::fprintf(stderr,
                     "usage: %s search [download [install]]... | recover | flood | idle  (run in the mod folder)\n",
                     argv[0]);
        return 64;
    }
    // The step under way; a patch's install needs the window that downloaded it.
    int current = 0;
    const auto mode = [&] { return steps.at(current); };

    Updater window(QDir::currentPath());
    window.show(); // a visible window repaints its log, as it does for a user
    auto *log = window.findChild<QTextEdit *>(QStringLiteral("textLog"));
    auto *search = window.findChild<QPushButton *>(QStringLiteral("btnSearch"));
    auto *download = window.findChild<QPushButton *>(QStringLiteral("btnDownload"));
    auto *install = window.findChild<QPushButton *>(QStringLiteral("btnInstall"));
    if (!log || !search || !download || !install) {
        std::fprintf(stderr, "the window has no textLog, btnSearch, btnDownload or btnInstall\n");
        return 70;
    }

    QElapsedTimer wall;
    QElapsedTimer sinceBeat;
    qint64 maxGapNs = 0;
    qint64 maxGapEndNs = 0; // where in the step the longest gap ended, to tell start-up, transfer and wrap-up apart
    bool finished = false;
    int linesAtBegin = 0; // the log's lines when the step's click came: the flow answers it after the click returns
    std::function<void()> begin;
    QTimer stepTimeout;
    stepTimeout.setSingleShot(true);
    stepTimeout.setInterval(stepTimeoutMs);
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(heartbeatMs);
    auto noteGap = [&] {
        const qint64 gap = sinceBeat.nsecsElapsed();
        if (gap > maxGapNs) {
            maxGapNs = gap;
            maxGapEndNs = wall.nsecsElapsed();
        }
        sinceBeat.start();
    };
    QObject::connect(&heartbeat, &QTimer::timeout, noteGap);

    auto finish = [&](bool ok, const QString &why) {
        if (finished)
            return;
        finished = true;
        stepTimeout.stop();
        const qint64 wallNs = wall.nsecsElapsed();
        noteGap();
        if (!ok) {
            std::fprintf(stderr, "%s failed: %s\n--- log ---\n%s\n", qPrintable(mode()), qPrintable(why),
                         log->toPlainText().toUtf8().constData());
        }
        std::printf("mode=%s ok=%d wall_ms=%lld max_gap_ms=%.1f max_gap_end_ms=%lld peak_rss_kib=%lld\n",
                    qPrintable(mode()), ok ? 1 : 0, (wallNs + 500000) / 1000000, maxGapNs / 1e6,
                    (maxGapEndNs + 500000) / 1000000, peakMemoryKib());
        std::fflush(stdout);
        if (ok && current + 1 < steps.size()) {
            ++current;
            QTimer::singleShot(0, &app, begin);
            return;
        }
        heartbeat.stop();
        app.exit(ok ? 0 : 1);
    };

    // A search succeeds when it enables Download or finds nothing to do, a download when it enables
    // Install; a failure appends a line that is none of the step's own progress lines. Checked once
    // the current slot has returned, so a line is judged only after the window has finished its turn.
    auto check = [&] {
        if (finished || mode() == QLatin1String("install") || mode() == QLatin1String("idle"))
            return;
        if (mode() == QLatin1String("flood")) {
            // The window's start lines come before the click; any other line ends the step.
            const QString line = lastLogLine(log);
            if (!line.startsWith(ExpectedText::modLabel) && !line.startsWith(ExpectedText::versionLabel))
                finish(line == ExpectedText::tooManyHeaders, line);
            return;
        }
        if (mode() == QLatin1String("search")) {
            const QString line = lastLogLine(log);
            // Search stays disabled while the installed files are checked.
            if (line.startsWith(ExpectedText::filesCheckLabel) || !search->isEnabled())
                return;
            finish(download->isEnabled() || line == ExpectedText::noUpdates, line);
            return;
        }
        if (install->isEnabled()) {
            // A repair keeps what it fetched in its own folder, not as the package.
            const QString line = lastLogLine(log);
            const bool saved = line == ExpectedText::packageSaved ? QFile::exists(UpdateFiles::package)
                                                                  : line.startsWith(ExpectedText::repairSavedLabel)
                                                                        && QFileInfo::exists(UpdateFiles::repair);
            finish(saved, QStringLiteral("Install enabled without the expected log and file"));
            return;
        }
        // Until the flow has answered the click, the last line is still the offer's.
        if (log->document()->blockCount() <= linesAtBegin)
            return;
        const QString line = lastLogLine(log);
        // A retry line means the download goes on after a wait (the resume benchmark cuts it).
        if (line.startsWith(ExpectedText::progressLabel) || line == ExpectedText::downloadStarted
            || line == ExpectedText::downloadFinished || ExpectedText::announcesRetry(line))
            return;
        finish(false, line);
    };
    QObject::connect(log, &QTextEdit::textChanged, &app, [&] { QTimer::singleShot(0, &app, check); });
    new EnabledWatcher(install, [&](bool) { QTimer::singleShot(0, &app, check); });
    new EnabledWatcher(download, [&](bool) { QTimer::singleShot(0, &app, check); });

    // An install disables Search until it ends, successful or not; the
    // outcome is read once the window's slot has returned.
    bool sawDisabled = false;
    new EnabledWatcher(search, [&](bool enabled) {
        if (mode() == QLatin1String("search")) {
            QTimer::singleShot(0, &app, check);
            return;
        }
        if (mode() != QLatin1String("install"))
            return;
        if (!enabled) {
            sawDisabled = true;
            return;
        }
        if (!sawDisabled)
            return;
        QTimer::singleShot(0, &app, [&] {
            // A successful install ends its log naming the version the folder now holds, a repair
            // with the count of files put back.
            const QString line = lastLogLine(log);
            const bool ok = !QFile::exists(UpdateFiles::package)
                            && (line == ExpectedText::installedVersion(ModSettings::read(UpdateFiles::settings).version)
                                || line.startsWith(ExpectedText::repairedLabel));
            finish(ok, ok ? QString() : line);
        });
    });
    QObject::connect(&stepTimeout, &QTimer::timeout, &app, [&] { finish(false, QStringLiteral("timed out")); });
    begin = [&] {
        finished = false;
        sawDisabled = false;
        linesAtBegin = log->document()->blockCount();
        maxGapNs = 0;
        maxGapEndNs = 0;
        wall.start();
        sinceBeat.start();
        heartbeat.start();
        stepTimeout.start();
        const QString step = mode();
        if (step == QLatin1String("idle")) {
            QTimer::singleShot(idleMs, Qt::PreciseTimer, &app, [&] { finish(true, QString()); });
            return;
        }
        const char *slot = step == QLatin1String("search") || step == QLatin1String("flood") ? "Search"
                           : step == QLatin1String("download")                               ? "Download"
                                                                                             : "Install";
        if (!QMetaObject::invokeMethod(&window, slot))
            finish(false, QStringLiteral("the window has no slot %1").arg(QLatin1String(slot)));
    };
    QTimer::singleShot(0, &app, begin);
    return app.exec();
}
