/*
 * Runs a separate program in a given folder and turns the report it prints into lines, captions
 * and enabled names. run() and update() wait for its end, hold() returns with it still running,
 * and startUpdate() returns once it has started, leaving its report unread. setSystemLanguage()
 * affects only programs started after it.
 */
#include "windowprobe.h"

#include "readyline.h"

namespace {

const int processTimeoutMs = 30000;

} // namespace

WindowProbe::WindowProbe(const QString &folder, const QString &program)
{
    // The parameter hides the static method of the same name, hence the qualified call.
    process.setProgram(program.isEmpty() ? WindowProbe::program() : program);
    process.setWorkingDirectory(folder);
    process.setStandardInputFile(QProcess::nullDevice());
}

WindowProbe::~WindowProbe()
{
    // Waiting after the kill keeps the program from outliving this object and still using the
    // folder.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(processTimeoutMs);
    }
}

void WindowProbe::setSystemLanguage(const QString &locale, const QString &languages)
{
    // The process environment replaces the inherited one whole, so it starts as a copy to keep the
    // other variables.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LANGUAGE comes before the locale in the languages Qt takes.
    for (const QString &name : {QStringLiteral("LANGUAGE"), QStringLiteral("LC_MESSAGES")})
        environment.remove(name);
    environment.insert(QStringLiteral("LC_ALL"), locale);
    environment.insert(QStringLiteral("LANG"), locale);
    if (!languages.isEmpty())
        environment.insert(QStringLiteral("LANGUAGE"), languages);
    process.setProcessEnvironment(environment);
}

QString WindowProbe::program()
{
    return QStringLiteral(WINDOW_PROBE);
}

bool WindowProbe::run()
{
    return runWith({});
}

bool WindowProbe::update()
{
    return runWith({QStringLiteral("--update")});
}

bool WindowProbe::startUpdate()
{
    return start({QStringLiteral("--update")});
}

bool WindowProbe::runWith(const QStringList &arguments)
{
    // The exit code means something only after a normal exit, so the status is checked first. On a
    // time-out the program keeps running until kill() or the destructor ends it.
    return start(arguments) && process.waitForFinished(processTimeoutMs) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0 && readReport(process.readAllStandardOutput());
}

bool WindowProbe::hold()
{
    if (!start({QStringLiteral("--hold")}))
        return false;
    // The report comes first, then "ready" once the window is open and holds the folder.
    QByteArray report;
    return waitForReadyLine(process, processTimeoutMs, &report) && readReport(report);
}

bool WindowProbe::kill()
{
    process.kill();
    // Also false when no program was running, as there is then no end to wait for.
    return process.waitForFinished(processTimeoutMs);
}

bool WindowProbe::start(const QStringList &arguments)
{
    process.setArguments(arguments);
    // Text: Windows' CR LF line ends read as "\n".
    process.start(QIODevice::ReadWrite | QIODevice::Text);
    return process.waitForStarted(processTimeoutMs);
}

bool WindowProbe::readReport(const QByteArray &report)
{
    // The last two lines must be the captions and the enabled names: "a", "captions:|X|Y",
    // "enabled:p q" gives the line "a", captions X and Y, and enabled p and q. A report that does
    // not fit leaves the earlier results untouched.
    const QStringList all = QString::fromUtf8(report).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (all.size() < 2 || !all.at(all.size() - 2).startsWith(QLatin1String("captions:|"))
        || !all.last().startsWith(QLatin1String("enabled:")))
        return false;
    lines = all.mid(0, all.size() - 2);
    shownCaptions = all.at(all.size() - 2).mid(int(qstrlen("captions:|"))).split(QLatin1Char('|'));
    enabled = all.last().mid(int(qstrlen("enabled:"))).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return true;
}
