#ifndef EXPECTEDTEXTS_H
#define EXPECTEDTEXTS_H

#include <QRegularExpression>
#include <QString>
#include <QStringList>

// The log lines of the Updater window as the tests and the benchmark expect them.
// Written out here rather than taken from the program, so that a text changed in
// the program fails the tests. A fragment only one data row expects stays in that row.
namespace ExpectedText {

// On start.
inline const QString modLabel = QString::fromUtf8("Мод: ");
inline const QString versionLabel = QString::fromUtf8("Текущая Версия: ");

inline QStringList startLines(const QString &modName, const QString &version)
{
    return {modLabel + modName, versionLabel + version};
}

// Search.
inline const QString newVersionLabel = QString::fromUtf8("Доступна новая версия!!! ");
inline const QString sizeLabel = QString::fromUtf8("Размер: ");
inline const QString noUpdates = QString::fromUtf8("Обновлений нет!");
// How the progress line of Search's check of the installed files begins.
inline const QString filesCheckLabel = QString::fromUtf8("Проверка файлов мода: ");

inline QStringList offerLines(const QString &newVersion, const QString &size)
{
    return {newVersionLabel + newVersion, sizeLabel + size};
}

// A replayed or old answer: an older version than the installed one, or one published before its offer.
inline QString olderVersionOffered(const QString &offered, const QString &installed)
{
    return QString::fromUtf8("Ошибка: сервер предлагает версию %1, а установлена более новая версия %2: ответ "
                             "устарел или подменён, ничего не загружается.")
        .arg(offered, installed);
}
inline QString staleAnswer(const QString &answered, const QString &installedOffer)
{
    return QString::fromUtf8("Ошибка: ответ сервера устарел: он %1, раньше предложения установленной версии (%2). "
                             "Это старая копия сайта или подменённый ответ; повторите проверку позже.")
        .arg(answered, installedOffer);
}
// A release the author signed for another mod name than the one the player's settings.ini gives.
inline QString modNameDiffers(const QString &installedName, const QString &signedName)
{
    return QString::fromUtf8("Ошибка: в settings.ini указано имя мода «%1» (ModName), а обновление подписано автором "
                             "для мода «%2»; оно отклонено. Верните строку ModName= из мода или сообщите об этом "
                             "автору мода.")
        .arg(installedName, signedName);
}
// Mirrors: one that failed a step, the address asked next, and a mirror that gave what was taken.
inline QString failedOver(const QString &failed, const QString &next)
{
    return QString::fromUtf8("С адреса %1 обновление не получено; пробую следующий адрес: %2.").arg(failed, next);
}
inline QString answeredBy(const QString &address)
{
    return QString::fromUtf8("Ответил сервер %1.").arg(address);
}
// why: the reason a row gives, as settings.ini's URL would get it.
inline QString unusableMirror(const QString &mirror, const QString &why)
{
    return QString::fromUtf8("Ошибка: адрес зеркала %1 в строке Mirrors= файла settings.ini не используется: %2; "
                             "проверьте его у автора мода.")
        .arg(mirror, why);
}

inline const QString packageAlreadyDownloaded = QString::fromUtf8("Пакет обновления уже загружен: нажмите Install.");

// Repair of the installed version.
inline QString filesDamaged(int count)
{
    return QString::fromUtf8("Повреждено или отсутствует файлов: %1. Восстановление загрузит ").arg(count);
}
// Under it, each of at most 10 damaged files by name, then how many more.
inline QString damagedFile(const QString &path)
{
    return QString::fromUtf8("• ") + path;
}
inline QString moreDamagedFiles(int count)
{
    return QString::fromUtf8("и ещё %1.").arg(count);
}
inline QString filesListRefused(const QString &reason)
{
    return QString::fromUtf8("Файлы мода не проверены: список файлов с сервера не принят (%1).").arg(reason);
}
inline const QString rangesRefused = QString::fromUtf8(
    "Сервер обновлений не отдаёт части файла update.zip: для восстановления загружается полный пакет.");
inline const QString repairedLabel = QString::fromUtf8("Восстановлено файлов: ");
inline QString repaired(int count)
{
    return repairedLabel + QString::number(count) + QLatin1Char('.');
}

inline QString repairMismatch(const QString &path)
{
    return QString::fromUtf8("Ошибка установки: загруженный для восстановления файл «%1» не совпадает с файлом "
                             "текущей версии мода на сервере; папка мода не изменена, загруженные файлы удалены. "
                             "Нажмите Download, чтобы загрузить их заново.")
        .arg(path);
}

inline QString writeError(const QString &fileName)
{
    return QString::fromUtf8("Ошибка записи файла ") + fileName;
}

// Download.
inline const QString downloadStarted = QString::fromUtf8("Начало Загрузки...");
inline const QString progressLabel = QString::fromUtf8("Загружено: ");
inline const QString downloadFinished = QString::fromUtf8("Загрузка Завершена!");
inline const QString packageSaved = QString::fromUtf8("Файл: update.zip");
inline const QStringList completionLines = {downloadFinished, packageSaved};
inline const QString repairSavedLabel = QString::fromUtf8("Загружено файлов для восстановления: ");
inline QStringList repairCompletionLines(int count)
{
    return {downloadFinished, repairSavedLabel + QString::number(count) + QLatin1Char('.')};
}
inline const QString checksumMismatch = QString::fromUtf8("Ошибка: контрольная сумма файла update.zip не совпадает");

// The one progress line; the total is -1 while the server has not said it.
inline QString progressLine(qint64 received, qint64 total)
{
    return progressLabel + QStringLiteral("%1 / %2").arg(received).arg(total);
}

// Reads the counts of a progress line; false for any other line.
inline bool readProgress(const QString &line, qint64 *received, qint64 *total)
{
    static const QRegularExpression pattern(QLatin1Char('^') + progressLabel + QStringLiteral("(\\d+) / (-?\\d+)$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return false;
    *received = match.captured(1).toLongLong();
    *total = match.captured(2).toLongLong();
    return true;
}

// A bad connection.
inline const QString serverStalled = QString::fromUtf8("Ошибка: сервер перестал отвечать");
inline const QString retryMarker = QString::fromUtf8("Повтор через");

inline QString stalledFor(int seconds)
{
    return serverStalled + QString::fromUtf8(", данные не приходили %1 с").arg(seconds);
}

// The end of the line that announces a retry after a wait.
inline QString retryIn(int seconds)
{
    return retryMarker + QString::fromUtf8(" %1 с...").arg(seconds);
}

// A busy server's Retry-After, waited out by a Search.
inline QString checkBusy(int seconds)
{
    return QString::fromUtf8("Сервер обновлений занят и просит подождать. ") + retryIn(seconds);
}

// A server that sends, but too slowly.
inline QString checkTooSlow(int seconds)
{
    return QString::fromUtf8(
               "Ошибка: сервер обновлений отвечает слишком медленно: файл version.ini не получен за %1 с.")
        .arg(seconds);
}
inline QString packageTooSlow(int seconds)
{
    return QString::fromUtf8(
               "Ошибка: сервер обновлений передаёт файл update.zip слишком медленно: меньше 1 КБ/с за %1 с.")
        .arg(seconds);
}

// A reply with more header lines, or bytes of them, than the updater takes.
inline const QString tooManyHeaders = QString::fromUtf8(
    "Ошибка: сервер обновлений прислал слишком много заголовков ответа (допустимо не больше 100 строк и 64 КБ), ответ "
    "не принят.");

// A resumed package without a checksum that the archiver finds damaged.
inline const QString packageDamaged = QString::fromUtf8(
    "Ошибка: загруженный файл update.zip повреждён: архиватор нашёл в нём ошибки, файл не сохранён.");

inline bool announcesRetry(const QString &line)
{
    return line.contains(retryMarker);
}

// A second window on a mod folder that one already works in.
inline const QString folderTaken = QString::fromUtf8("Этот мод уже обновляется в другом окне программы обновления: это "
                                                     "окно ничего не меняет в папке мода, закройте его.");
// A lock no running updater holds, which cannot be removed; path is its full native path.
inline QString folderLockStuck(const QString &path)
{
    return QString::fromUtf8("Ошибка: файл %1 остался от прежнего запуска программы обновления, и удалить его не "
                             "удаётся; это окно ничего не меняет в папке мода. Если других окон программы обновления "
                             "не открыто, удалите этот файл вручную и запустите программу снова.")
        .arg(path);
}
inline const QString folderNotWritable = QString::fromUtf8(
    "Ошибка: не удаётся создать файл update.lock в папке мода, запись в неё запрещена. Если мод лежит в Program Files "
    "или другой системной папке, запустите программу обновления от имени администратора или перенесите папку мода в "
    "другое место.");

// A server that compresses what it was asked to send as stored.
inline QString compressedReply(const QString &encoding)
{
    return QString::fromUtf8("Ошибка: сервер прислал ответ в сжатом виде (Content-Encoding: %1), а программа "
                             "принимает только несжатые файлы; ответ не сохранён.")
        .arg(encoding);
}

// The same from a server whose encoding a signed mod's window does not name: its value is the server's free text.
inline const QString compressedReplyUnnamed = QString::fromUtf8(
    "Ошибка: сервер прислал ответ в сжатом виде, а программа принимает только несжатые файлы; ответ не сохранён.");

// A failed check or download, in the player's words. The network library's text follows
// in parentheses for support: see saysWithCause().
inline const QString serverUnreachable = QString::fromUtf8(
    "Ошибка: не удалось связаться с сервером обновлений, проверьте подключение к интернету");
inline const QString connectionLost = QString::fromUtf8("Ошибка: соединение с сервером обновлений прервалось");
inline const QString badAddress = QString::fromUtf8(
    "Ошибка: адрес сервера обновлений (URL в settings.ini) не задан или неверен");
inline const QString noPackageOnServer = QString::fromUtf8("Ошибка: на сервере нет файла обновления");
inline const QString accessDenied = QString::fromUtf8("Ошибка: сервер обновлений отказал в доступе");
inline const QString serverFailing = QString::fromUtf8("Ошибка: сервер обновлений занят или неисправен");
inline const QString foreignRedirect = QString::fromUtf8(
    "Ошибка: сервер обновлений перенаправил запрос на адрес, который не начинается с http:// или https://");
inline const QString insecureConnection = QString::fromUtf8(
    "Ошибка: не удалось установить защищённое соединение с сервером обновлений");
// The same for a refused certificate, naming its fault.
inline const QString certificateUntrustedIssuer =
    insecureConnection
    + QString::fromUtf8(": сертификат сервера выдан неизвестным центром сертификации или самим сервером");
inline const QString certificateOutOfDate =
    insecureConnection
    + QString::fromUtf8(": срок действия сертификата сервера истёк или ещё не начался, проверьте также дату и время "
                        "на компьютере");
inline const QString certificateWrongHost =
    insecureConnection
    + QString::fromUtf8(": сертификат сервера выдан для другого имени, а не для адреса из settings.ini");
inline const QString insecureRedirect = QString::fromUtf8(
    "Ошибка: сервер обновлений перенаправил защищённый запрос (https://) на незащищённый адрес (http://), переход "
    "отклонён");

inline QString noUpdateInformation(const QString &installedVersion)
{
    return QString::fromUtf8("Ошибка: на сервере нет сведений об обновлении для версии %1").arg(installedVersion);
}

// Whether a shown line is one of the lines above with the library's text, holding causeFragment, after it.
inline bool saysWithCause(const QString &shown, const QString &line, const QString &causeFragment)
{
    const QString prefix = line + QStringLiteral(" (");
    return shown.startsWith(prefix) && shown.endsWith(QStringLiteral(")."))
           && shown.mid(prefix.size()).contains(causeFragment);
}

inline const QString notDescriptor = QString::fromUtf8(
    "Ошибка: ответ сервера не является описанием обновления: в разделе [%General] нет ключа newVersion.");

inline QString miscasedKey(const QString &written, const QString &meant)
{
    return QString::fromUtf8("Ошибка: ответ сервера не является описанием обновления: "
                             "ключ «%1» должен быть записан как «%2».")
        .arg(written, meant);
}

// settings.ini, said at start.
inline QString settingsEncoding(const QString &encoding)
{
    return QString::fromUtf8("Файл settings.ini записан не в UTF-8 и прочитан в кодировке %1; сохраните его в UTF-8 "
                             "(в Блокноте: «Сохранить как», кодировка UTF-8).")
        .arg(encoding);
}
inline const QString settingsMissing = QString::fromUtf8(
    "Ошибка: в папке, из которой запущена программа обновления, нет файла settings.ini; запустите её из папки мода.");
inline const QString settingsUnreadable = QString::fromUtf8(
    "Ошибка: файл settings.ini не удаётся прочитать; проверьте, что это файл и он доступен для чтения.");
inline const QString settingsWithoutGeneral = QString::fromUtf8(
    "Ошибка: в settings.ini нет раздела [%General]; заголовок раздела пишется «[%General]», а не «[General]».");
inline const QString settingsTooLarge = QString::fromUtf8(
    "Ошибка: файл settings.ini больше 64 КБ, это не файл настроек мода, и он не прочитан; верните settings.ini из "
    "мода.");
inline const QString settingsWithoutVersion = QString::fromUtf8(
    "Ошибка: в settings.ini не указана установленная версия; она считается равной 0. Добавьте в раздел [%General] "
    "строку Version=<номер версии>.");
inline QString settingsDuplicateKey(const QString &key, const QString &usedValue)
{
    return QString::fromUtf8("Ошибка: в разделе [%General] файла settings.ini ключ %1 указан несколько раз; "
                             "используется последнее значение: «%2». Оставьте одну строку %1=.")
        .arg(key, usedValue);
}
inline const QString settingsWithoutUrl = QString::fromUtf8(
    "Ошибка: в settings.ini не указан адрес сервера обновлений; добавьте в раздел [%General] строку URL=<адрес>.");
inline const QString urlWithQueryOrFragment = QString::fromUtf8(
    "Ошибка: адрес URL в settings.ini содержит «?» или «#»; укажите адрес папки обновлений без них.");
inline const QString urlNotHttp = QString::fromUtf8(
    "Ошибка: адрес URL в settings.ini должен начинаться с http:// или https://; проверьте его у автора мода.");
inline const QString urlWithoutHost = QString::fromUtf8("Ошибка: в адресе URL в settings.ini не указан сервер (его имя "
                                                        "идёт сразу после http://); проверьте адрес у автора мода.");
inline const QString urlWithSpace = QString::fromUtf8(
    "Ошибка: адрес URL в settings.ini содержит пробел; укажите адрес без пробелов.");

inline QString timeoutOutOfRange(const QString &written)
{
    return QString::fromUtf8("Ошибка: Timeout=%1 в settings.ini не является целым числом секунд от 1 до 3600; "
                             "используется 30 с.")
        .arg(written);
}

// The disk running out of room.
inline QString diskFull(const QString &fileName, qint64 freeMiB, const QString &cause)
{
    return writeError(fileName)
           + QString::fromUtf8(": на диске не хватает места, свободно %1 МБ (%2).").arg(freeMiB).arg(cause);
}

// Reads the numbers of the line that stops a download of unknown size; false for any other line.
inline bool readLowDiskStop(const QString &line, qint64 *reserveMiB, qint64 *freeMiB)
{
    static const QRegularExpression pattern(QString::fromUtf8(
        "^Ошибка: загрузка update\\.zip остановлена: размер файла заранее неизвестен, а на диске осталось бы "
        "меньше (\\d+) МБ свободного места \\(свободно (\\d+) МБ\\)\\.$"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return false;
    *reserveMiB = match.captured(1).toLongLong();
    *freeMiB = match.captured(2).toLongLong();
    return true;
}

// Install.
inline const QString installFailed = QString::fromUtf8("Ошибка установки");
inline const QString archiverCrashed = QString::fromUtf8("архиватор завершился аварийно");
// The last line of every failed install: the player's mod is as it was.
inline const QString modUnchanged = QString::fromUtf8("Папка мода не изменена, пакет сохранён для новой попытки.");
// The last line of every successful install.
inline QString installedVersion(const QString &version)
{
    return QString::fromUtf8("Установлена версия %1.").arg(version);
}
// The author's note on the release follows it.
inline const QString releaseNoteLabel = QString::fromUtf8("Что нового:");
// Over each note when a player skipped releases: the notes of those come too, each under its version.
inline QString releaseNoteHeading(const QString &version)
{
    return QString::fromUtf8("Что нового в версии %1:").arg(version);
}
inline const QString interruptedRolledBack = QString::fromUtf8(
    "Прерванная установка отменена: прежние файлы мода восстановлены.");
inline const QString interruptedCompleted = QString::fromUtf8(
    "Прерванная установка завершена: все файлы новой версии уже были на месте.");

// A file a patch's delta starts from is not as the release had it, or the delta cannot make its file.
inline QString baseDiffers(const QString &path)
{
    return QString::fromUtf8(
               "Ошибка установки: файл «%1» отличается от файла той версии мода, для которой сделан пакет изменений.")
        .arg(path);
}
inline QString deltaBroken(const QString &path)
{
    return QString::fromUtf8("Ошибка установки: файл «%1» не удалось собрать из пакета изменений").arg(path);
}

// A patch that cannot be applied, or fetched, gives way to the full package.
inline const QString patchFallback = QString::fromUtf8(
    "Пакет изменений установить нельзя, папка мода не изменена: загружается полный пакет.");
inline const QString patchDownloadFallback = QString::fromUtf8(
    "Пакет изменений загрузить не удалось: загружается полный пакет.");
// A file the new version drops, kept because the player changed it.
inline QString keptChangedFile(const QString &path)
{
    return QString::fromUtf8("Файл «%1» оставлен: в новой версии мода его нет, но он был изменён после установки.")
        .arg(path);
}

// A player's file kept as it was, the release's new copy of it put beside it.
inline QString playerFileKept(const QString &path)
{
    return QString::fromUtf8("Ваш файл %1 сохранён; новая версия из обновления: %1.new").arg(path);
}

inline QString installError(const QString &reason)
{
    return installFailed + QStringLiteral(": ") + reason;
}

// The mod folder renamed while its files were being switched: nothing is put back from here.
inline const QString modFolderMoved = installError(
    QString::fromUtf8("папку мода переместили или переименовали во время установки, и установка остановлена на "
                      "полпути. Запустите программу обновления из папки мода на новом месте: она завершит или "
                      "отменит установку."));

// A package refused for what it lacks to be the offered version of the mod.
// A file another program holds, after the switch has waited for it.
inline QString fileHeld(const QString &path)
{
    return installError(QString::fromUtf8("файл «%1» занят другой программой (скорее всего, игрой или антивирусом, "
                                          "который его проверяет), и заменить его нельзя. Закройте игру, подождите "
                                          "немного и нажмите Install снова.")
                            .arg(path));
}

// A mod folder so deep that a package's path, fine elsewhere, would pass Windows' limit.
inline QString modFolderTooDeep(const QString &path, int length)
{
    return installError(QString::fromUtf8("папка мода лежит слишком глубоко: путь «%1» из пакета вместе с ней "
                                          "занимает %2 символов, а Windows допускает не больше 259. Перенесите папку "
                                          "мода ближе к корню диска (например, в C:\\Games) и нажмите Install снова.")
                            .arg(path)
                            .arg(length));
}

inline QString unfitPackage(const QString &what)
{
    return installError(what + QString::fromUtf8(". Такой пакет установить нельзя."));
}

inline QString noSettingsInPackage()
{
    return unfitPackage(QString::fromUtf8("в пакете нет файла settings.ini"));
}

inline QString packedInFolder(const QString &folder)
{
    return unfitPackage(QString::fromUtf8("в корне пакета нет файла settings.ini, всё лежит в папке «%1» "
                                          "(похоже, мод упакован вместе с папкой)")
                            .arg(folder));
}

inline QString packageSaysVersion(const QString &said, const QString &offered)
{
    return unfitPackage(
        QString::fromUtf8("в файле settings.ini из пакета указана версия «%1» вместо %2").arg(said, offered));
}

// A package whose settings.ini is too large to be a mod's settings.
inline QString settingsTooLargeInPackage()
{
    return unfitPackage(QString::fromUtf8("файл settings.ini в пакете больше 64 КБ, настройки мода такими не бывают; "
                                          "сообщите об этом автору мода"));
}

// A package holding a name with a backslash or a control character; path as shown, escaped.
inline QString unsafeNameInPackage(const QString &path)
{
    return unfitPackage(QString::fromUtf8("имя «%1» в пакете содержит обратную косую черту или управляющий символ, "
                                          "такой файл нельзя создать под тем же именем на всех системах")
                            .arg(path));
}

inline QString archiverExited(int code)
{
    return QString::fromUtf8("архиватор завершился с кодом %1").arg(code);
}

} // namespace ExpectedText

#endif // EXPECTEDTEXTS_H
