/*
 * Turns what the update flow reports into the Russian lines of the window's log. A failure kind
 * picks a sentence and the figures, names and reasons that came with it fill its place markers.
 * The helpers in the unnamed namespace build clauses and whole lines, which the WindowTexts
 * functions combine: failover(), for one, reuses the sentences for a failed check, a refusal, a
 * bad list or a broken transfer. An empty QString means that there is nothing to say. The
 * functions keep no state of their own, so they can be called in any order.
 */
#include "windowtexts.h"

#include "archiverprogram.h"
#include "downloadstep.h"
#include "httptransfer.h"
#include "playerfiles.h"
#include "replyheaders.h"
#include "replysaver.h"
#include "updatefiles.h"

namespace {

// Whole mebibytes for the disk space messages. Callers round up what is required and round down
// what is free, so that a shortage cannot read as if the space were enough.
QString megabytes(qint64 bytes, bool roundUp)
{
    const qint64 mebibyte = 1024 * 1024;
    // Adding mebibyte - 1 before the whole-number division rounds up: 1 byte gives 1 with roundUp
    // and 0 without it, while exactly 1048576 bytes give 1 either way.
    return QString::number((bytes + (roundUp ? mebibyte - 1 : 0)) / mebibyte);
}

// "512 байт", "12 КБ", "12,4 МБ", "1,2 ГБ": as a Russian reader writes sizes.
QString sizeText(qint64 bytes)
{
    // A negative count reads as an unknown size. This has to be tested first: -1 would also pass
    // the next test and show as "-1 байт".
    if (bytes < 0)
        return QString::fromUtf8("неизвестен");
    if (bytes < 1024)
        return QString::fromUtf8("%1 байт").arg(bytes);
    // Adding 512, half a kilobyte, rounds to the nearest: 12800 bytes are 12.5 KB, and (12800 +
    // 512) / 1024 gives 13.
    if (bytes < 1024 * 1024)
        return QString::fromUtf8("%1 КБ").arg((bytes + 512) / 1024);
    // The list starts at megabytes because the next line already divides by 1024 twice; smaller
    // sizes have returned above.
    const char *const units[] = {"МБ", "ГБ", "ТБ"};
    double value = double(bytes) / (1024.0 * 1024.0);
    int unit = 0;
    // The limit of 2 is the last index of units and must change with it. 1288490189 bytes start as
    // 1228.8 and become 1.2 with unit 1, "1,2 ГБ"; anything past 1024 terabytes stays in ТБ with a
    // larger number.
    while (value >= 1024.0 && unit < 2) {
        value /= 1024.0;
        ++unit;
    }
    // QString::number() writes a point whatever the locale, hence the replacement by a comma:
    // 13000000 bytes are 12.397 megabytes and show as "12,4 МБ".
    return QString::number(value, 'f', 1).replace(QLatin1Char('.'), QLatin1Char(',')) + QLatin1Char(' ')
           + QString::fromUtf8(units[unit]);
}

// Converts to UTC first, so one moment reads the same whatever time zone the computer is set to.
// Seconds are dropped, which is why staleAnswer() has a longer form for two times within one
// minute.
QString dateText(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("dd.MM.yyyy HH:mm")) + QStringLiteral(" UTC");
}

// What a refused certificate means to whoever can mend it: the server's admin, or the player for the clock.
const char *certificateFaultText(CertificateFault fault)
{
    // The results are clauses without a full stop, as networkFailureText() sets them before its
    // bracketed cause. They are string literals, so the returned pointer stays valid after the
    // call.
    switch (fault) {
    case CertificateFault::UntrustedIssuer:
        return "не удалось установить защищённое соединение с сервером обновлений: сертификат сервера выдан "
               "неизвестным центром сертификации или самим сервером";
    case CertificateFault::OutOfDate:
        return "не удалось установить защищённое соединение с сервером обновлений: срок действия сертификата сервера "
               "истёк или ещё не начался, проверьте также дату и время на компьютере";
    case CertificateFault::WrongHost:
        return "не удалось установить защищённое соединение с сервером обновлений: сертификат сервера выдан для "
               "другого имени, а не для адреса из settings.ini";
    case CertificateFault::Unknown:
        break;
    }
    // The general clause, for a certificate fault of no known kind. The three cases above open
    // with these same words and add their reason.
    return "не удалось установить защищённое соединение с сервером обновлений";
}

// The player's line for a failed transfer, the library's text after it for support.
QString networkFailureText(NetworkFailure failure, CertificateFault certificate, const QString &cause)
{
    // The matching case sets this to a lower-case clause without a full stop, to fit the sentence
    // at the end. Starting from "" keeps the pointer usable for a value that no case covers.
    const char *what = "";
    switch (failure) {
    case NetworkFailure::Unreachable:
        what = "не удалось связаться с сервером обновлений, проверьте подключение к интернету";
        break;
    case NetworkFailure::ConnectionLost:
        what = "соединение с сервером обновлений прервалось";
        break;
    case NetworkFailure::BadAddress:
        what = "адрес сервера обновлений (URL в settings.ini) не задан или неверен";
        break;
    case NetworkFailure::ForeignRedirect:
        what = "сервер обновлений перенаправил запрос на адрес, который не начинается с http:// или https://";
        break;
    case NetworkFailure::NotFound:
        what = "на сервере нет файла обновления";
        break;
    case NetworkFailure::AccessDenied:
        what = "сервер обновлений отказал в доступе";
        break;
    case NetworkFailure::ServerFailing:
        what = "сервер обновлений занят или неисправен";
        break;
    case NetworkFailure::InsecureRedirect:
        what = "сервер обновлений перенаправил защищённый запрос (https://) на незащищённый адрес (http://), "
               "переход отклонён";
        break;
    // The one failure for which the certificate argument counts; for the others it is ignored.
    case NetworkFailure::Secure:
        what = certificateFaultText(certificate);
        break;
    case NetworkFailure::Other:
        what = "не удалось получить ответ сервера обновлений";
        break;
    }
    // Both texts go in through a single arg() call, which fills the markers in one pass. A cause
    // quoting an address with "%2F" in it therefore keeps those characters, where a later arg()
    // call could take "%2" for a marker.
    return QString::fromUtf8("Ошибка: %1 (%2).").arg(QString::fromUtf8(what), cause);
}

// encoding: as ServerAnswer::encodingName() gives it; empty for one a signed mod's window does not name.
QString encodedReplyText(const QString &encoding)
{
    // With no name to show, a sentence of its own avoids an empty "(Content-Encoding: )".
    if (encoding.isEmpty())
        return QString::fromUtf8("Ошибка: сервер прислал ответ в сжатом виде, а программа принимает только несжатые "
                                 "файлы; ответ не сохранён.");
    return QString::fromUtf8("Ошибка: сервер прислал ответ в сжатом виде (Content-Encoding: %1), а программа "
                             "принимает только несжатые файлы; ответ не сохранён.")
        .arg(encoding);
}

// Shared by the check and the download. The limits come from ReplyHeaders itself, so the sentence
// follows them when they change; the byte limit is shown in whole kilobytes.
QString headerFloodText()
{
    return QString::fromUtf8("Ошибка: сервер обновлений прислал слишком много заголовков ответа (допустимо не больше "
                             "%1 строк и %2 КБ), ответ не принят.")
        .arg(ReplyHeaders::maxCount)
        .arg(ReplyHeaders::maxBytes / 1024);
}

// A negative available means that the free space could not be told and shows as "?". Otherwise it
// is rounded down: 1.9 MB free reads as 1, never as more than there is.
QString diskFullText(const QString &fileName, qint64 available, const QString &reason)
{
    return QString::fromUtf8("Ошибка записи файла %1: на диске не хватает места, свободно %2 МБ (%3).")
        .arg(fileName, available < 0 ? QStringLiteral("?") : megabytes(available, false), reason);
}

// Used for version.ini and update.zip alike, so a silent server reads the same in both steps. The
// reason is filled in last, so no later arg() call searches it for markers.
QString stallText(const QString &reason, int timeoutSeconds)
{
    return QString::fromUtf8("Ошибка: сервер перестал отвечать, данные не приходили %1 с (%2).")
        .arg(timeoutSeconds)
        .arg(reason);
}

// The common frame for a package that is itself at fault. It takes a clause without a full stop. A
// problem the player can mend must not go through here, since the ending says that such a package
// cannot be installed.
QString unfitPackageLine(const QString &what)
{
    return QString::fromUtf8("Ошибка установки: %1. Такой пакет установить нельзя.").arg(what);
}

// Only TimeoutOutOfRange reads settings; the other sentences are fixed. unusableUrl() relies on
// this when it passes default-made settings, so a URL sentence that starts to quote a setting
// would need a change there too.
QString settingsProblemLine(const ModSettings &settings, ModSettings::Problem problem)
{
    switch (problem) {
    case ModSettings::Problem::NoVersion:
        return QString::fromUtf8("Ошибка: в settings.ini не указана установленная версия; она считается равной 0. "
                                 "Добавьте в раздел [%General] строку Version=<номер версии>.");
    case ModSettings::Problem::NoUrl:
        return QString::fromUtf8("Ошибка: в settings.ini не указан адрес сервера обновлений; "
                                 "добавьте в раздел [%General] строку URL=<адрес>.");
    case ModSettings::Problem::UrlNotHttp:
        return QString::fromUtf8("Ошибка: адрес URL в settings.ini должен начинаться с http:// или https://; "
                                 "проверьте его у автора мода.");
    case ModSettings::Problem::UrlWithoutHost:
        return QString::fromUtf8("Ошибка: в адресе URL в settings.ini не указан сервер (его имя идёт сразу "
                                 "после http://); проверьте адрес у автора мода.");
    case ModSettings::Problem::UrlQueryOrFragment:
        return QString::fromUtf8("Ошибка: адрес URL в settings.ini содержит «?» или «#»; "
                                 "укажите адрес папки обновлений без них.");
    case ModSettings::Problem::UrlWithSpace:
        return QString::fromUtf8("Ошибка: адрес URL в settings.ini содержит пробел; "
                                 "укажите адрес без пробелов.");
    // Shows the value as the player wrote it, then the upper limit and the value used in its
    // place. The numbers become strings first because the arg() that fills several markers at once
    // takes only strings.
    case ModSettings::Problem::TimeoutOutOfRange:
        return QString::fromUtf8("Ошибка: Timeout=%1 в settings.ini не является целым числом секунд "
                                 "от 1 до %2; используется %3 с.")
            .arg(settings.timeout, QString::number(ModSettings::longestTimeoutSeconds),
                 QString::number(ModSettings::defaultTimeoutSeconds));
    }
    return QString();
}

// Why a mirror is not asked, in the words settingsProblemLine() uses for URL.
QString mirrorProblemLine(const ModSettings::MirrorProblem &mirror)
{
    // A clause about the address, worded to follow the colon in the sentence below: "он" and "в
    // нём" both refer to the mirror's address.
    QString why;
    switch (mirror.problem) {
    case ModSettings::Problem::UrlWithoutHost:
        why = QString::fromUtf8("в нём не указан сервер (его имя идёт сразу после http://)");
        break;
    case ModSettings::Problem::UrlQueryOrFragment:
        why = QString::fromUtf8("он содержит «?» или «#»");
        break;
    case ModSettings::Problem::UrlWithSpace:
        why = QString::fromUtf8("он содержит пробел");
        break;
    // UrlNotHttp has no case of its own and ends up here.
    default:
        why = QString::fromUtf8("он должен начинаться с http:// или https://");
        break;
    }
    // Address and clause go in together: an address may hold percent escapes, and with chained
    // calls "%2F" would be taken for the %2 marker.
    return QString::fromUtf8("Ошибка: адрес зеркала %1 в строке Mirrors= файла settings.ini не используется: %2; "
                             "проверьте его у автора мода.")
        .arg(mirror.mirror, why);
}

// Each case supplies a clause with one %1 for the path, filled once after the switch. A new case
// has to keep that marker, or the path would not show.
QString refusalText(ArchiveListing::Problem problem, const QString &path)
{
    QString what;
    switch (problem) {
    case ArchiveListing::Problem::Encrypted:
        what = QString::fromUtf8("пакет защищён паролем («%1»)");
        break;
    case ArchiveListing::Problem::Link:
        what = QString::fromUtf8("пакет содержит ссылку «%1»");
        break;
    case ArchiveListing::Problem::Special:
        what = QString::fromUtf8("пакет содержит «%1», это не файл и не папка");
        break;
    case ArchiveListing::Problem::OutsidePath:
        what = QString::fromUtf8("путь «%1» в пакете ведёт за пределы папки мода");
        break;
    case ArchiveListing::Problem::ReservedName:
        what = QString::fromUtf8("пакет содержит «%1», имя служебного файла программы обновления");
        break;
    case ArchiveListing::Problem::UnsafeName:
        what = QString::fromUtf8("имя «%1» в пакете содержит обратную косую черту или управляющий символ, "
                                 "такой файл нельзя создать под тем же именем на всех системах");
        break;
    case ArchiveListing::Problem::None:
        break;
    }
    // The path is filled in before the clause goes to unfitPackageLine() as an argument. What
    // arg() inserts is not searched again by that same call, so a file name holding "%1" shows as
    // written.
    return unfitPackageLine(what.arg(path));
}

// Describes a name that Windows would not take. Most cases leave a clause in what for the common
// frame at the end; a path that is too long only because of where the mod lies returns a line of
// its own.
QString windowsNameText(const WindowsNames::Finding &finding)
{
    using Defect = WindowsNames::Defect;
    QString what;
    switch (finding.defect) {
    // The order is turned round here: detail is the other of the two clashing names and comes
    // first. In the next three cases the path comes first and detail is the part of it at fault.
    case Defect::CaseTwin:
        what = QString::fromUtf8("пакет содержит «%1» и «%2», а Windows не различает имена, которые отличаются "
                                 "только регистром букв")
                   .arg(finding.detail, finding.path);
        break;
    case Defect::DeviceName:
        what = QString::fromUtf8("пакет содержит «%1», а имя «%2» в Windows зарезервировано для устройства")
                   .arg(finding.path, finding.detail);
        break;
    case Defect::TrailingDotOrSpace:
        what = QString::fromUtf8("пакет содержит «%1», а имя «%2» оканчивается точкой или пробелом, что в Windows "
                                 "недопустимо")
                   .arg(finding.path, finding.detail);
        break;
    case Defect::ForbiddenCharacter:
        what = QString::fromUtf8("пакет содержит «%1», а в Windows символ «%2» в именах файлов недопустим")
                   .arg(finding.path, finding.detail);
        break;
    // finding.length counts the mod folder as well. With length 300 and folderLength 120 the
    // package's own part is 180; the shortest staging prefix is added to that, and a sum within
    // maxPathLength means that a shallower folder would help. The line then returns at once, past
    // the frame that calls the package unfit.
    case Defect::TooLong:
        // The package is fine when a mod folder nearer the drive's root would do: the player can fix it.
        if (finding.length - finding.folderLength + WindowsNames::shortestStagingPrefixLength()
            <= WindowsNames::maxPathLength)
            return QString::fromUtf8("Ошибка установки: папка мода лежит слишком глубоко: путь «%1» из пакета вместе "
                                     "с ней занимает %2 символов, а Windows допускает не больше %3. Перенесите папку "
                                     "мода ближе к корню диска (например, в C:\\Games) и нажмите Install снова.")
                .arg(finding.path)
                .arg(finding.length)
                .arg(WindowsNames::maxPathLength);
        // Reached when the path would be too long even with the shortest staging prefix. Moving
        // the mod cannot help, so this goes into the frame for unfit packages.
        what = QString::fromUtf8("путь «%1» в пакете слишком длинный для Windows: вместе с папкой мода в нём %2 "
                                 "символов, а допустимо не больше %3")
                   .arg(finding.path)
                   .arg(finding.length)
                   .arg(WindowsNames::maxPathLength);
        break;
    case Defect::None:
        break;
    }
    return unfitPackageLine(what);
}

// What finding.detail holds depends on the defect: the folder that everything lies in, the version
// found in the package, or the settings file that a patch deletes. For the first two it may be
// empty, which selects another sentence.
QString releaseDefectText(const ReleaseCheck::Finding &finding)
{
    using Defect = ReleaseCheck::Defect;
    switch (finding.defect) {
    case Defect::NoSettings:
        // An empty detail means that there is no single folder to name, so the file is just
        // reported as absent. With a name, the line points to the likely cause, a mod packed
        // together with its folder.
        if (finding.detail.isEmpty())
            return unfitPackageLine(QString::fromUtf8("в пакете нет файла settings.ini"));
        return unfitPackageLine(QString::fromUtf8("в корне пакета нет файла settings.ini, всё лежит в папке «%1» "
                                                  "(похоже, мод упакован вместе с папкой)")
                                    .arg(finding.detail));
    case Defect::SettingsUnreadable:
        return unfitPackageLine(QString::fromUtf8("файл settings.ini из пакета не читается как настройки мода "
                                                  "(нужен раздел [%General])"));
    // Names the same ModSettings::maxFileSize that settingsProblems() gives for the installed
    // settings.ini, so both messages follow one limit.
    case Defect::SettingsTooLarge:
        return unfitPackageLine(QString::fromUtf8("файл settings.ini в пакете больше %1 КБ, настройки мода такими "
                                                  "не бывают; сообщите об этом автору мода")
                                    .arg(ModSettings::maxFileSize / 1024));
    case Defect::WrongVersion:
        // An empty detail means that the packaged settings.ini names no version at all. Otherwise
        // both are shown: 1.2 found where 1.3 was offered reads "указана версия «1.2» вместо 1.3".
        if (finding.detail.isEmpty())
            return unfitPackageLine(QString::fromUtf8("в файле settings.ini из пакета не указана версия (нужна %1)")
                                        .arg(finding.offeredVersion));
        return unfitPackageLine(QString::fromUtf8("в файле settings.ini из пакета указана версия «%1» вместо %2")
                                    .arg(finding.detail, finding.offeredVersion));
    case Defect::DropsSettings:
        return unfitPackageLine(
            QString::fromUtf8("пакет изменений удаляет файл настроек мода «%1»").arg(finding.detail));
    case Defect::None:
        break;
    }
    return QString();
}

// Says what stopped the switch. Whether the old files came back is a separate matter,
// result.restored, which installFailureLines() reports after this line.
QString switchFailureText(const FileSwitch::Result &result)
{
    switch (result.failure) {
    case FileSwitch::Failure::FolderInTheWay:
        return QString::fromUtf8("Ошибка установки: на месте файла «%1» находится папка.").arg(result.path);
    case FileSwitch::Failure::FileInTheWay:
        return QString::fromUtf8("Ошибка установки: на месте папки «%1» находится файл.").arg(result.path);
    case FileSwitch::Failure::LinkedFolder:
        return QString::fromUtf8("Ошибка установки: папка «%1» — ссылка на другое место (например, на другой диск), "
                                 "а через ссылки обновление не устанавливается. Верните папку в папку мода и "
                                 "нажмите Install снова.")
            .arg(result.path);
    case FileSwitch::Failure::HeldOpen:
        return QString::fromUtf8("Ошибка установки: файл «%1» занят другой программой (скорее всего, игрой или "
                                 "антивирусом, который его проверяет), и заменить его нельзя. Закройте игру, "
                                 "подождите немного и нажмите Install снова.")
            .arg(result.path);
    // The one sentence here that also tells how the mod was left, halfway through. For that reason
    // installFailureLines() adds nothing after it.
    case FileSwitch::Failure::FolderMoved:
        return QString::fromUtf8("Ошибка установки: папку мода переместили или переименовали во время установки, "
                                 "и установка остановлена на полпути. Запустите программу обновления из папки мода "
                                 "на новом месте: она завершит или отменит установку.");
    // One failure with two meanings, told apart by the reason: empty when an earlier unfinished
    // install is in the way, filled when the journal could not be written. The path names the
    // journal in both.
    case FileSwitch::Failure::Journal:
        if (result.reason.isEmpty())
            return QString::fromUtf8("Ошибка установки: осталась незавершённая прежняя установка (%1). "
                                     "Перезапустите программу обновления.")
                .arg(result.path);
        return QString::fromUtf8("Ошибка установки: не удалось записать журнал установки %1: %2")
            .arg(result.path, result.reason);
    // The failures without a case of their own share this line, which relies on both the path and
    // the reason.
    default:
        return QString::fromUtf8("Ошибка установки: не удалось переместить «%1»: %2").arg(result.path, result.reason);
    }
}

// The advice is picked when the program is built, as it differs by platform: a file to put beside
// the updater on Windows, a package to install elsewhere. Both hints must fit after the semicolon
// in the sentence below.
QString missingArchiverText()
{
#ifdef Q_OS_WIN
    const char *hint = "положите 7za.exe из пакета 7-Zip Extra (www.7-zip.org) рядом с программой обновления";
#else
    const char *hint = "установите 7-Zip (в Debian и Ubuntu: пакет p7zip-full)";
#endif
    return QString::fromUtf8("Ошибка установки: не найден архиватор %1; %2.")
        .arg(archiverProgram(), QString::fromUtf8(hint));
}

// What the archiver said, as the log's first lines.
QStringList reportLines(const InstallOutcome &outcome)
{
    // No output gives no lines at all; a list holding an empty string would leave a blank line at
    // the top of the report.
    if (outcome.report.isEmpty())
        return {};
    // The whole output is one list entry, line breaks included. One final line break is dropped
    // because the window joins the entries with its own: "a\nb\n" becomes "a\nb", and the next
    // line follows without a gap.
    return {outcome.report.endsWith(QLatin1Char('\n')) ? outcome.report.chopped(1) : outcome.report};
}

// The log after a failed install: what the archiver said, what failed, and what became of the mod
// (closing, unless the old files could not all be put back).
QStringList installFailureLines(const InstallOutcome &outcome, const QString &closing)
{
    using Kind = InstallOutcome::Kind;
    // The archiver's output goes first because it can be long and the window keeps the end of the
    // report in view, where the cause and the outcome then stand.
    QStringList lines = reportLines(outcome);
    // A case that breaks gets the closing line added after the switch. A case that returns leaves
    // it out, because the closing would not be true there; a new kind must choose between the two.
    switch (outcome.kind) {
    case Kind::ArchiverMissing:
        lines << missingArchiverText() << outcome.detail;
        break;
    case Kind::ArchiverFailed:
        lines << QString::fromUtf8("Ошибка установки: архиватор завершился с кодом %1").arg(outcome.exitCode);
        break;
    case Kind::ArchiverCrashed:
        lines << QString::fromUtf8("Ошибка установки: архиватор завершился аварийно");
        break;
    case Kind::Refused:
        lines << refusalText(outcome.problem, outcome.path);
        break;
    case Kind::WindowsName:
        lines << windowsNameText(outcome.windowsName);
        break;
    // The two figures are rounded apart: 10.6 MB needed against 10.2 MB free shows as 11 and 10,
    // where plain division would show 10 and 10 and make no sense as a shortage.
    case Kind::NoSpace:
        lines << QString::fromUtf8("Ошибка установки: недостаточно места на диске: нужно %1 МБ, свободно %2 МБ.")
                     .arg(megabytes(outcome.needed, true), megabytes(outcome.available, false));
        break;
    case Kind::PatchBroken:
        lines << QString::fromUtf8("Ошибка установки: список удаляемых файлов в пакете изменений не годится (%1).")
                     .arg(outcome.detail);
        break;
    case Kind::BaseDiffers:
        lines << QString::fromUtf8("Ошибка установки: файл «%1» отличается от файла той версии мода, для которой "
                                   "сделан пакет изменений.")
                     .arg(outcome.path);
        break;
    case Kind::DeltaBroken:
        lines << QString::fromUtf8("Ошибка установки: файл «%1» не удалось собрать из пакета изменений (%2).")
                     .arg(outcome.path, outcome.detail);
        break;
    case Kind::WouldBreakMod:
        lines << releaseDefectText(outcome.release);
        break;
    case Kind::RepairMismatch:
        // Nothing is kept for another try: the files are fetched again.
        lines << QString::fromUtf8("Ошибка установки: загруженный для восстановления файл «%1» не совпадает с файлом "
                                   "текущей версии мода на сервере; папка мода не изменена, загруженные файлы "
                                   "удалены. Нажмите Download, чтобы загрузить их заново.")
                     .arg(outcome.path);
        // The usual closing ends by saying that the package is kept for another try, which would
        // contradict the line just added.
        return lines;
    case Kind::SwitchFailed:
        lines << switchFailureText(outcome.switchResult);
        // That line says what became of the mod and what to do.
        if (outcome.switchResult.failure == FileSwitch::Failure::FolderMoved)
            return lines;
        // The closing says that the mod folder is unchanged, which does not hold when old files
        // could not be put back. The line about the next start takes its place.
        if (!outcome.switchResult.restored) {
            lines << QString::fromUtf8("Не удалось вернуть прежние файлы (%1). "
                                       "Восстановление будет повторено при следующем запуске.")
                         .arg(outcome.switchResult.restoreReason);
            return lines;
        }
        break;
    // Not a failure: the window sends this kind to installed() or repaired() instead. It is listed
    // to keep the switch complete.
    case Kind::Installed:
        break;
    }
    lines << closing;
    return lines;
}

} // namespace

namespace WindowTexts {

QString modLine(const QString &modName)
{
    return QString::fromUtf8("Мод: ") + modName;
}

QString versionLine(const QString &version)
{
    return QString::fromUtf8("Текущая Версия: ") + version;
}

// Gives the lines in a fixed order: the encoding, then either the one reason why no values were
// read, or the problems of single values, of mirrors and of repeated keys. Settings with nothing
// wrong give an empty list.
QStringList settingsProblems(const ModSettings &settings)
{
    QStringList lines;
    // First: it tells how every value after it was read.
    if (settings.encoding != Ini::Encoding::Utf8)
        lines << QString::fromUtf8("Файл settings.ini записан не в UTF-8 и прочитан в кодировке %1; сохраните его "
                                   "в UTF-8 (в Блокноте: «Сохранить как», кодировка UTF-8).")
                     .arg(Ini::encodingName(settings.encoding));
    // Apart from Read, each status returns at once, since without values the checks below would
    // only add misleading lines, such as a missing version. The encoding line, if there is one,
    // stays in the returned list.
    switch (settings.status) {
    case ModSettings::Status::Missing:
        return lines << notModFolder();
    case ModSettings::Status::Unreadable:
        return lines << QString::fromUtf8("Ошибка: файл settings.ini не удаётся прочитать; "
                                          "проверьте, что это файл и он доступен для чтения.");
    case ModSettings::Status::NoGeneralSection:
        return lines << QString::fromUtf8("Ошибка: в settings.ini нет раздела [%General]; "
                                          "заголовок раздела пишется «[%General]», а не «[General]».");
    case ModSettings::Status::TooLarge:
        return lines << QString::fromUtf8("Ошибка: файл settings.ini больше %1 КБ, это не файл настроек мода, и он "
                                          "не прочитан; верните settings.ini из мода.")
                            .arg(ModSettings::maxFileSize / 1024);
    case ModSettings::Status::Read:
        break;
    }
    for (const ModSettings::Problem problem : settings.problems())
        lines << settingsProblemLine(settings, problem);
    for (const ModSettings::MirrorProblem &mirror : settings.mirrorProblems())
        lines << mirrorProblemLine(mirror);
    // Filling %1 replaces both places where it stands, the key's name and the closing "%1=".
    // "%General" is left alone, because arg() only takes a percent sign followed by a number for a
    // marker.
    for (const ModSettings::DuplicateKey &duplicate : settings.duplicateKeys)
        lines << QString::fromUtf8("Ошибка: в разделе [%General] файла settings.ini ключ %1 указан несколько раз; "
                                   "используется последнее значение: «%2». Оставьте одну строку %1=.")
                     .arg(duplicate.key, duplicate.usedValue);
    return lines;
}

// Checks the address anew instead of taking a problem from the caller, and gives an empty string
// for a usable one. Default-made settings are enough because the sentences about URL quote no
// setting.
QString unusableUrl(const QString &url)
{
    const std::optional<ModSettings::Problem> problem = ModSettings::urlProblem(url);
    return problem ? settingsProblemLine(ModSettings(), *problem) : QString();
}

// Shown at the start through settingsProblems() and again when Search is clicked outside a mod
// folder. folderLockProblem() stays silent in that state, so the start does not report it twice.
QString notModFolder()
{
    return QString::fromUtf8("Ошибка: в папке, из которой запущена программа обновления, нет файла settings.ini; "
                             "запустите её из папки мода.");
}

// An empty result tells the window to add no line. lockFile is shown only for a stuck lock, which
// the player has to find and delete by hand.
QString folderLockProblem(FolderLock::State state, const QString &lockFile)
{
    // Outside a mod folder, notModFolder() says it all.
    if (state == FolderLock::State::Held || state == FolderLock::State::NotModFolder)
        return QString();
    if (state == FolderLock::State::HeldElsewhere)
        return QString::fromUtf8("Этот мод уже обновляется в другом окне программы обновления: "
                                 "это окно ничего не меняет в папке мода, закройте его.");
    if (state == FolderLock::State::Stuck)
        return QString::fromUtf8("Ошибка: файл %1 остался от прежнего запуска программы обновления, и удалить его "
                                 "не удаётся; это окно ничего не меняет в папке мода. Если других окон программы "
                                 "обновления не открыто, удалите этот файл вручную и запустите программу снова.")
            .arg(lockFile);
    // What remains is a folder that the lock file cannot be created in. The bare file name is
    // enough here, as there is no file to look for.
    return QString::fromUtf8("Ошибка: не удаётся создать файл %1 в папке мода, запись в неё запрещена. Если мод "
                             "лежит в Program Files или другой системной папке, запустите программу обновления от "
                             "имени администратора или перенесите папку мода в другое место.")
        .arg(UpdateFiles::folderLock);
}

// The reason is used only for Failed. That line also names the backup folder, through
// UpdateFiles::backup, since the old files are still there and the player may need them.
QString recovery(FileSwitch::Recovery recovery, const QString &reason)
{
    switch (recovery) {
    case FileSwitch::Recovery::RolledBack:
        return QString::fromUtf8("Прерванная установка отменена: прежние файлы мода восстановлены.");
    case FileSwitch::Recovery::Completed:
        return QString::fromUtf8("Прерванная установка завершена: все файлы новой версии уже были на месте.");
    case FileSwitch::Recovery::Failed:
        return QString::fromUtf8("Не удалось восстановить прерванную установку: %1. "
                                 "Прежние файлы мода остаются в папке %2.")
            .arg(reason, UpdateFiles::backup);
    case FileSwitch::Recovery::NothingToDo:
        break;
    }
    return QString();
}

QString about()
{
    return QString::fromUtf8("Korvane\n"
                             " Разработано с помощью QT Framework.\n"
                             " Links:\n"
                             " https://www.qt.io\n"
                             "Разработчик: Korvane");
}

// Shown both when the window opens and when a Search is refused for this cause, so the wording
// must fit either moment.
QString malformedKey()
{
    return QString::fromUtf8("Ошибка: PublicKey в settings.ini не является открытым ключом, "
                             "обновления не принимаются, пока он не исправлен.");
}

QString unsignedDescriptor()
{
    return QString::fromUtf8("Ошибка: сервер прислал описание обновления без подписи автора, оно отклонено.");
}

QString signatureMismatch()
{
    return QString::fromUtf8("Ошибка: подпись описания обновления не совпадает с ключом мода, оно отклонено.");
}

// The mismatch can come from either side, an edited ModName or an update published for another
// mod, so the line shows both names and gives advice for both. The installed name comes first;
// swapped arguments would blame the wrong one.
QString modNameDiffers(const QString &installedName, const QString &signedName)
{
    return QString::fromUtf8("Ошибка: в settings.ini указано имя мода «%1» (ModName), а обновление подписано автором "
                             "для мода «%2»; оно отклонено. Верните строку ModName= из мода или сообщите об этом "
                             "автору мода.")
        .arg(installedName, signedName);
}

QString descriptorRefusal(const UpdateSite::Descriptor &descriptor)
{
    // Tested before the missing version because a miscased key can be the very reason why
    // newVersion is empty. "NewVersion" in the answer then gives advice on spelling rather than a
    // claim that the key is absent.
    if (!descriptor.miscasedKey.isEmpty())
        return QString::fromUtf8("Ошибка: ответ сервера не является описанием обновления: "
                                 "ключ «%1» должен быть записан как «%2».")
            .arg(descriptor.miscasedKey, descriptor.meantKey);
    // An HTML page, a plain "[General]" section, or anything else that offers no version.
    if (descriptor.newVersion.isEmpty())
        return QString::fromUtf8("Ошибка: ответ сервера не является описанием обновления: "
                                 "в разделе [%General] нет ключа newVersion.");
    return QString();
}

// Picks the sentence for an answer that was turned down. Values of the installed mod come from
// settings, those of the server's answer from refusal.descriptor; the two must not be mixed up
// where a line compares them.
QString refusal(const UpdateFlow::Refusal &refusal, const UpdateFlow::Settings &settings)
{
    using Kind = UpdateFlow::Refusal::Kind;
    switch (refusal.kind) {
    case Kind::MalformedKey:
        return malformedKey();
    case Kind::UnusableUrl:
        return unusableUrl(settings.url);
    case Kind::NotDescriptor:
        return descriptorRefusal(refusal.descriptor);
    case Kind::Unsigned:
        return unsignedDescriptor();
    case Kind::SignatureMismatch:
        return signatureMismatch();
    case Kind::ModNameDiffers:
        return modNameDiffers(settings.modName, refusal.descriptor.modName);
    case Kind::OlderVersion:
        return olderVersionOffered(refusal.descriptor.newVersion, settings.version);
    // Compares two publication times, that of the answer and that of the offer the installed
    // version came from. The answer's time may be invalid, which staleAnswer() allows for.
    case Kind::Stale:
        return staleAnswer(refusal.descriptor.publicationTime(), refusal.installedPublished);
    }
    return QString();
}

// Tells why version.ini could not be fetched or saved; None gives an empty string. timeoutSeconds
// should be the value the check ran with, as two of the sentences quote it.
QString checkFailure(const SaveResult &result, const QString &installedVersion, int timeoutSeconds)
{
    switch (result.failure) {
    case SaveResult::Failure::Stalled:
        return stallText(result.reason, timeoutSeconds);
    // Differs from Stalled, though both show the same number of seconds: there nothing arrived for
    // that long, here data may have come but the file was not complete in that time.
    case SaveResult::Failure::TooSlow:
        return QString::fromUtf8("Ошибка: сервер обновлений отвечает слишком медленно: файл version.ini не получен "
                                 "за %1 с.")
            .arg(timeoutSeconds);
    case SaveResult::Failure::Headers:
        return headerFloodText();
    case SaveResult::Failure::TooLarge:
        return QString::fromUtf8("Ошибка: ответ сервера для version.ini больше допустимых %1 байт").arg(result.limit);
    // For this failure the reason carries the name of the encoding, possibly empty, and not a
    // message. transferFailure() treats it the same way.
    case SaveResult::Failure::Encoded:
        return encodedReplyText(result.reason);
    case SaveResult::Failure::Write:
        return QString::fromUtf8("Ошибка записи файла version.ini: %1").arg(result.reason);
    case SaveResult::Failure::DiskFull:
        return diskFullText(UpdateFiles::descriptor, result.available, result.reason);
    // A missing version.ini gets its own line because it concerns the installed version, which the
    // player can check. The general text for NotFound would speak of a missing update file.
    case SaveResult::Failure::Network:
        if (result.network == NetworkFailure::NotFound)
            return QString::fromUtf8("Ошибка: на сервере нет сведений об обновлении для версии %1 (%2).")
                .arg(installedVersion, result.reason);
        return networkFailureText(result.network, result.certificate, result.reason);
    case SaveResult::Failure::None:
        break;
    }
    return QString();
}

QStringList newVersionOffered(const UpdateSite::Descriptor &descriptor, bool viaPatch, bool onlySigned)
{
    // With onlySigned the size is worked out from a byte count, the patch's or the full package's,
    // so 13000000 shows as "12,4 МБ" and a negative count as "неизвестен". Otherwise the site's
    // own text is shown unchanged and viaPatch makes no difference.
    const QString size = onlySigned ? sizeText(viaPatch ? descriptor.patchSize : descriptor.packageSize)
                                    : descriptor.size;
    return {QString::fromUtf8("Доступна новая версия!!! ") + descriptor.newVersion,
            QString::fromUtf8("Размер: ") + size};
}

QString noUpdates()
{
    return QString::fromUtf8("Обновлений нет!");
}

// Each size picks its own unit, so the line may read "512 КБ из 1,2 ГБ". The window clears the log
// before each such line, so the counts do not pile up.
QString filesCheckProgress(qint64 checked, qint64 total)
{
    return QString::fromUtf8("Проверка файлов мода: %1 из %2...").arg(sizeText(checked), sizeText(total));
}

// repairBytes is what will be downloaded, not the size of the damaged files. The count stands
// after a colon, so the Russian noun need not agree with it: 1, 2 and 5 all read correctly.
QString filesDamaged(int count, qint64 repairBytes)
{
    return QString::fromUtf8("Повреждено или отсутствует файлов: %1. Восстановление загрузит %2.")
        .arg(count)
        .arg(sizeText(repairBytes));
}

QStringList damagedFileNames(const QStringList &paths)
{
    QStringList lines;
    // mid() gives the whole list when it is shorter than the limit. If the limit were 10, then 13
    // paths would give 10 names and "и ещё 3.", while exactly 10 would give no last line.
    for (const QString &path : paths.mid(0, damagedNamesShown))
        lines << QString::fromUtf8("• %1").arg(path);
    if (paths.size() > damagedNamesShown)
        lines << QString::fromUtf8("и ещё %1.").arg(paths.size() - damagedNamesShown);
    return lines;
}

QString filesListProblem(const UpdateFlow::ListProblem &problem)
{
    // The reason stays in English, as the list's own reasons are: it is for whoever helps the player.
    QString reason = problem.reason;
    // A list for another version gets this wording whatever reason came with it. Only otherwise
    // does an empty reason count as a failed transfer, so the brackets in the line are never left
    // empty.
    if (problem.kind == UpdateFlow::ListProblem::Kind::OtherVersion)
        reason = QStringLiteral("another version's list");
    else if (reason.isEmpty())
        reason = QStringLiteral("the transfer failed");
    return QString::fromUtf8("Файлы мода не проверены: список файлов с сервера не принят (%1).").arg(reason);
}

// Two lines: why this address failed, then which one is tried next. The first is built by the same
// functions that report a final failure, so a cause reads alike with or without mirrors.
QStringList failover(const UpdateFlow::Failover &failover, const UpdateFlow::Settings &settings)
{
    using Kind = UpdateFlow::Failover::Kind;
    QString failure;
    // The kind tells which member of failover holds the details: saved, refusal, list or step.
    // Only that one is read.
    switch (failover.kind) {
    case Kind::Check:
        failure = checkFailure(failover.saved, settings.version, settings.timeoutSeconds);
        break;
    case Kind::Refused:
        failure = refusal(failover.refusal, settings);
        break;
    case Kind::List:
        failure = filesListProblem(failover.list);
        break;
    case Kind::Transfer:
        failure = transferFailure(failover.step, settings.timeoutSeconds);
        break;
    }
    // Both addresses go in with one call, so percent escapes in the first are not taken for the
    // second marker.
    return {failure, QString::fromUtf8("С адреса %1 обновление не получено; пробую следующий адрес: %2.")
                         .arg(failover.failedAddress, failover.nextAddress)};
}

QString answeredBy(const QString &address)
{
    return QString::fromUtf8("Ответил сервер %1.").arg(address);
}

// The offered version comes first, the installed one second. Swapped, the line would call the
// older version the newer: with 1.2 offered over 1.4 it must read "предлагает версию 1.2", then
// "более новая версия 1.4".
QString olderVersionOffered(const QString &offeredVersion, const QString &installedVersion)
{
    return QString::fromUtf8("Ошибка: сервер предлагает версию %1, а установлена более новая версия %2: ответ "
                             "устарел или подменён, ничего не загружается.")
        .arg(offeredVersion, installedVersion);
}

QString staleAnswer(const QDateTime &answered, const QDateTime &installedOffer)
{
    // Within one minute both would read the same, as if the answer were not older at all: then the seconds tell.
    const bool sameMinute = answered.isValid() && dateText(answered) == dateText(installedOffer);
    // Both times go through this one function, so they always have the same form. 12:30:05 and
    // 12:30:40 would both read 12:30, so both then show their seconds; 12:30 and 12:45 stay
    // without them.
    const auto timeText = [sameMinute](const QDateTime &time) {
        return sameMinute ? time.toUTC().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) + QStringLiteral(" UTC")
                          : dateText(time);
    };
    // An answer without a valid publication time has nothing to print, so the line says that the
    // date is missing. This is also why sameMinute asks for a valid time first.
    const QString when = answered.isValid() ? QString::fromUtf8("опубликован %1").arg(timeText(answered))
                                            : QString::fromUtf8("без даты публикации");
    return QString::fromUtf8("Ошибка: ответ сервера устарел: он %1, раньше предложения установленной версии (%2). "
                             "Это старая копия сайта или подменённый ответ; повторите проверку позже.")
        .arg(when, timeText(installedOffer));
}

// Shown under an offer or a list of damaged files whose package is already there, and on its own
// when the flow reports the same. It names the button by its English label.
QString packageAlreadyDownloaded()
{
    return QString::fromUtf8("Пакет обновления уже загружен: нажмите Install.");
}

QString downloadStarted()
{
    return QString::fromUtf8("Начало Загрузки...");
}

// Gives plain byte counts, unlike the other sizes here, so that the figures move even on a slow
// link: "Загружено: 1024 / 4096". The window replaces this line with the next one, so it has to
// stay a single line.
QString progress(qint64 receivedSize, qint64 totalSize)
{
    return QString::fromUtf8("Загружено: ") + QString::number(receivedSize) + QStringLiteral(" / ")
           + QString::number(totalSize);
}

// Tells why update.zip could not be fetched or kept; None gives an empty string. retrying() and
// failover() build on this sentence, so a change of wording shows in those lines too.
QString transferFailure(const DownloadStep &step, int timeoutSeconds)
{
    switch (step.failure) {
    case DownloadStep::Failure::Stalled:
        return stallText(step.reason, timeoutSeconds);
    // The least speed comes from HttpTransfer, so the line follows that limit. It is shown in
    // whole kilobytes per second, and a limit below 1024 bytes would read as 0.
    case DownloadStep::Failure::TooSlow:
        return QString::fromUtf8("Ошибка: сервер обновлений передаёт файл update.zip слишком медленно: меньше %1 КБ/с "
                                 "за %2 с.")
            .arg(HttpTransfer::minimumBytesPerSecond / 1024)
            .arg(timeoutSeconds);
    case DownloadStep::Failure::Headers:
        return headerFloodText();
    case DownloadStep::Failure::Damaged:
        return QString::fromUtf8("Ошибка: загруженный файл update.zip повреждён: архиватор нашёл в нём ошибки, файл "
                                 "не сохранён.");
    // The transfer ended early, with fewer bytes than expected. The Size case below concerns a
    // file whose length disagrees with the figure on the site, and it adds that the file was not
    // kept.
    case DownloadStep::Failure::Incomplete:
        return QString::fromUtf8("Ошибка: файл update.zip получен не полностью (%1 из %2 байт).")
            .arg(step.received)
            .arg(step.expected);
    case DownloadStep::Failure::Size:
        return QString::fromUtf8("Ошибка: размер файла update.zip (%1 байт) не совпадает с указанным на сервере "
                                 "(%2 байт), файл не сохранён")
            .arg(step.received)
            .arg(step.expected);
    case DownloadStep::Failure::Checksum:
        return QString::fromUtf8("Ошибка: контрольная сумма файла update.zip не совпадает с указанной на сервере, "
                                 "файл не сохранён");
    case DownloadStep::Failure::Encoded:
        return encodedReplyText(step.reason);
    case DownloadStep::Failure::Write:
        return QString::fromUtf8("Ошибка записи файла update.zip: %1").arg(step.reason);
    case DownloadStep::Failure::DiskFull:
        return diskFullText(UpdateFiles::package, step.available, step.reason);
    // Applies when the size was not known beforehand, so the space could not be checked before the
    // start. The reserve is rounded up and the free space down, as in the other disk messages.
    case DownloadStep::Failure::DiskReserve:
        return QString::fromUtf8("Ошибка: загрузка update.zip остановлена: размер файла заранее неизвестен, "
                                 "а на диске осталось бы меньше %1 МБ свободного места (свободно %2 МБ).")
            .arg(megabytes(step.reserve, true), megabytes(step.available, false));
    // Both kinds are worded by step.network, which has its own clause for a missing file, so that
    // field has to be set for NotFound as well.
    case DownloadStep::Failure::Network:
    case DownloadStep::Failure::NotFound:
        return networkFailureText(step.network, step.certificate, step.reason);
    case DownloadStep::Failure::None:
        break;
    }
    return QString();
}

// Names no failure, because the server itself asked for the pause. A download's retry goes through
// retrying(), which gives the cause first.
QString checkRetrying(int waitSeconds)
{
    return QString::fromUtf8("Сервер обновлений занят и просит подождать. Повтор через %1 с...").arg(waitSeconds);
}

// Puts the full failure sentence before the wait, so a passing failure and a final one name the
// cause in the same words. A wait of 5 ends the line with "Повтор через 5 с...".
QString retrying(const DownloadStep &step, int timeoutSeconds)
{
    return QString::fromUtf8("%1 Повтор через %2 с...")
        .arg(transferFailure(step, timeoutSeconds))
        .arg(step.waitSeconds);
}

QStringList downloadCompleted()
{
    return {QString::fromUtf8("Загрузка Завершена!"), QString::fromUtf8("Файл: update.zip")};
}

// The first line matches downloadCompleted(); the second gives a number of files instead of
// update.zip, since a repair may fetch only the files it needs.
QStringList repairDownloaded(int count)
{
    return {QString::fromUtf8("Загрузка Завершена!"),
            QString::fromUtf8("Загружено файлов для восстановления: %1.").arg(count)};
}

// A repair asks for parts of the package by byte range. When the server will not serve them, the
// whole package is fetched, and this line explains why the download is larger than announced.
QString rangesRefused()
{
    return QString::fromUtf8("Сервер обновлений не отдаёт части файла update.zip: для восстановления загружается "
                             "полный пакет.");
}

// Follows the failed patch's own line when the full package is fetched next, so the failure above
// it does not look final.
QString patchUnavailable()
{
    return QString::fromUtf8("Пакет изменений загрузить не удалось: загружается полный пакет.");
}

QStringList installFailure(const InstallOutcome &outcome, bool fullPackageFollows)
{
    // Both closings say that the mod folder is unchanged. installFailureLines() leaves them out
    // where that is not so, and a new closing has to keep to the same condition.
    return installFailureLines(
        outcome, fullPackageFollows ? QString::fromUtf8("Пакет изменений установить нельзя, папка мода не изменена: "
                                                        "загружается полный пакет.")
                                    : QString::fromUtf8("Папка мода не изменена, пакет сохранён для новой попытки."));
}

QString repaired(int count)
{
    return QString::fromUtf8("Восстановлено файлов: %1.").arg(count);
}

// The order runs from detail to result: the archiver's output, files left in place, the player's
// own files, the installed version and last the release notes, so the end of the log holds the
// news.
QStringList installed(const InstallOutcome &outcome, const QString &version,
                      const QVector<UpdateSite::ReleaseNote> &releaseNotes)
{
    QStringList lines = reportLines(outcome);
    // These files are gone from the new version but had been changed after the install, so they
    // stayed. Each is named because the player may have to decide what to do with it.
    for (const QString &path : outcome.switchResult.kept)
        lines << QString::fromUtf8("Файл «%1» оставлен: в новой версии мода его нет, "
                                   "но он был изменён после установки.")
                     .arg(path);
    // The player's file keeps its name and the update's copy lies beside it under the name from
    // besideName(). Both are shown so that the two can be compared.
    for (const QString &path : outcome.besidePlayerFiles)
        lines << QString::fromUtf8("Ваш файл %1 сохранён; новая версия из обновления: %2")
                     .arg(path, PlayerFiles::besideName(path));
    lines << QString::fromUtf8("Установлена версия %1.").arg(version);
    // The installed release's note alone needs no version: the line above names it.
    if (releaseNotes.size() == 1 && releaseNotes.constFirst().version == version)
        return lines << QString::fromUtf8("Что нового:") << releaseNotes.constFirst().text.split(QLatin1Char('\n'));
    // Several notes, or a single one for another version, each get a heading with their version:
    // notes for 1.1 and 1.2 give two headings. An empty list adds nothing. split() keeps empty
    // parts, so blank lines within a note survive.
    for (const UpdateSite::ReleaseNote &note : releaseNotes)
        lines << QString::fromUtf8("Что нового в версии %1:").arg(note.version) << note.text.split(QLatin1Char('\n'));
    return lines;
}

} // namespace WindowTexts
