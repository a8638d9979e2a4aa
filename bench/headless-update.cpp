// One player's update of the mod in the current folder, without a window: Search, then Download
// of what it offers, then Install, through UpdateFlow as the window drives it. bench.sh starts
// many at once for release day. Prints one line, "result=installed version=N wall_ms=...
// check_retries=... download_retries=...", and exits 0 once the offered version is installed;
// otherwise prints why on standard error and exits 1.

#include "updateflow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdio>

namespace {

// Past the busy budget and the ordinary retries of each step: a hung update must still end the run.
const int updateTimeoutMs = 20 * 60 * 1000;

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QElapsedTimer clock;
    clock.start();
    // Each run has a folder of its own that nothing else opens: no lock is taken, as the window takes one.
    UpdateFlow flow(QDir::currentPath(), true);
    int checkRetries = 0;
    int downloadRetries = 0;
    bool offered = false;
    bool downloadAsked = false;
    bool installAsked = false;

    const auto fail = [](const QString &why) {
        std::fprintf(stderr, "headless-update: %s\n", qPrintable(why));
        QCoreApplication::exit(1);
    };
    QObject::connect(&flow, &UpdateFlow::checkRetrying, [&checkRetries](int) { ++checkRetries; });
    QObject::connect(&flow, &UpdateFlow::checkFailed, [&fail](const UpdateFlow::CheckFailure &failure) {
        fail(QStringLiteral("the check failed: %1").arg(failure.saved.reason));
    });
    QObject::connect(&flow, &UpdateFlow::refused, [&fail](const UpdateFlow::Refusal &refusal) {
        fail(QStringLiteral("the descriptor was refused (%1)").arg(int(refusal.kind)));
    });
    QObject::connect(&flow, &UpdateFlow::noUpdate, [&fail] { fail(QStringLiteral("no update was offered")); });
    QObject::connect(&flow, &UpdateFlow::filesDamaged,
                     [&fail](const UpdateFlow::Damage &) { fail(QStringLiteral("a repair was offered")); });
    QObject::connect(&flow, &UpdateFlow::offered, [&offered](const UpdateFlow::Offer &) { offered = true; });
    QObject::connect(&flow, &UpdateFlow::downloadStep, [&](const UpdateFlow::DownloadReport &report) {
        switch (report.step.kind) {
        case DownloadStep::Kind::Retrying:
            ++downloadRetries;
            break;
        case DownloadStep::Kind::Completed:
            installAsked = false;
            break;
        default:
            if (!report.fullPackageFollows)
                fail(QStringLiteral("the download failed (%1): %2")
                         .arg(int(report.step.failure))
                         .arg(report.step.reason));
            break;
        }
    });
    QObject::connect(&flow, &UpdateFlow::installFinished, [&](const UpdateFlow::InstallReport &report) {
        if (report.outcome.kind != InstallOutcome::Kind::Installed) {
            if (!report.fullPackageFollows)
                fail(QStringLiteral("the install failed (%1)").arg(int(report.outcome.kind)));
            return;
        }
        std::printf("result=installed version=%s wall_ms=%lld check_retries=%d download_retries=%d\n",
                    qPrintable(report.version), clock.elapsed(), checkRetries, downloadRetries);
        std::fflush(stdout);
        QCoreApplication::exit(0);
    });
    // As a player clicks: Download once something is offered, Install once it is complete and the
    // offered version's list, which the install needs, has come. Queued: the flow is reporting.
    QObject::connect(&flow, &UpdateFlow::stateChanged, [&](const UpdateFlow::State &state) {
        if (offered && !downloadAsked && state.stage == UpdateFlow::Stage::Offered) {
            downloadAsked = true;
            QTimer::singleShot(0, &flow, &UpdateFlow::download);
        }
        if (state.packageReady && !state.fetchingOfferedFiles && !state.downloading && !state.installing
            && !installAsked) {
            installAsked = true;
            QTimer::singleShot(0, &flow, &UpdateFlow::install);
        }
    });

    const UpdateFlow::Opening opening = flow.open();
    if (opening.settings.url.isEmpty()) {
        fail(QStringLiteral("no URL in settings.ini"));
        return 1;
    }
    QTimer::singleShot(0, &flow, &UpdateFlow::search);
    QTimer::singleShot(updateTimeoutMs, &app, [&fail] { fail(QStringLiteral("the update did not end in time")); });
    return app.exec();
}
