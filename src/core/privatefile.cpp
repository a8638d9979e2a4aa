/*
 * Creates a new file that is limited to its owner from the moment it exists, and on Windows also
 * lists which other accounts an existing file's access list lets in. Creation hands back a C
 * stream, which the caller closes with fclose; the Windows handle or Unix descriptor beneath it is
 * closed along with it. The Windows half builds its access list around the SID from the process
 * token, and the listing uses the same SID to leave the current user out.
 */
#include "privatefile.h"

#ifdef Q_OS_WIN
#include "nativefilesystem.h"

#include <QDir>

#include <system_error>
#include <vector>

#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#else
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
QString lastErrorText()
{
    // Has to be called straight after the failure, before another system call changes the last
    // error.
    return NativeFileSystem::errorText(std::error_code(int(GetLastError()), std::system_category()));
}

// The process's TOKEN_USER, whose User.Sid is the current user; empty when it cannot be read.
std::vector<char> currentUser()
{
    std::vector<char> user;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return user;
    DWORD size = 0;
    // This first call is expected to fail: it has no buffer and serves only to fill in the size
    // needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    user.resize(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    CloseHandle(token);
    return user;
}

PSID userSid(std::vector<char> &user)
{
    // The SID lies in the same buffer as the TOKEN_USER that points to it. The result is valid
    // only while that vector lives unchanged, and the vector must not be empty.
    return reinterpret_cast<TOKEN_USER *>(user.data())->User.Sid;
}

// "DOMAIN\name" as the system's settings show it, or the SID's text for an account it cannot name.
QString accountName(PSID sid)
{
    wchar_t name[256];
    wchar_t domain[256];
    DWORD nameLength = 256;
    DWORD domainLength = 256;
    SID_NAME_USE use;
    // On success the lengths are set to the characters written, without the closing null. Some
    // accounts have an empty domain, and then the name stands alone, with no leading backslash.
    if (LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) {
        const QString account = QString::fromWCharArray(name, int(nameLength));
        return domainLength == 0 ? account
                                 : QString::fromWCharArray(domain, int(domainLength)) + QLatin1Char('\\') + account;
    }
    wchar_t *text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return QStringLiteral("an unknown account");
    const QString sidText = QString::fromWCharArray(text);
    LocalFree(text);
    return sidText;
}
#endif

} // namespace

namespace PrivateFile {

FILE *create(const QString &fileName, QString *error)
{
#ifdef Q_OS_WIN
    // Made with its access list rather than given one afterwards, so that no one else can open it meanwhile.
    std::vector<char> user = currentUser();
    if (user.empty()) {
        *error = lastErrorText();
        return nullptr;
    }
    const PSID sid = userSid(user);
    // ACCESS_ALLOWED_ACE already counts the SID's first DWORD as SidStart, so that is taken off
    // before the whole SID is added. For a 28-byte SID this gives 8 + 12 - 4 + 28 = 44 bytes.
    const DWORD aclSize = DWORD(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid));
    std::vector<char> aclBuffer(aclSize);
    const auto acl = reinterpret_cast<PACL>(aclBuffer.data());
    SECURITY_DESCRIPTOR security;
    // The descriptor only points to the access list, so aclBuffer has to outlive the CreateFileW
    // call. The protected flag keeps the folder's inheritable entries from being added to the
    // list.
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) || !AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid)
        || !InitializeSecurityDescriptor(&security, SECURITY_DESCRIPTOR_REVISION)
        || !SetSecurityDescriptorDacl(&security, TRUE, acl, FALSE)
        || !SetSecurityDescriptorControl(&security, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        *error = lastErrorText();
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes = {DWORD(sizeof attributes), &security, FALSE};
    // Wide, so that a name outside the ANSI code page still opens.
    const QString nativeName = QDir::toNativeSeparators(fileName);
    // CREATE_NEW fails when the name is taken; an existing file would keep its old access list.
    // The share mode of 0 keeps others from opening the file until this handle is closed.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t *>(nativeName.utf16()), GENERIC_WRITE, 0,
                                    &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = lastErrorText();
        return nullptr;
    }
    // On success the descriptor owns the handle, so CloseHandle is right only on the failure path.
    // Binary mode keeps line ends as written.
    const int descriptor = _open_osfhandle(intptr_t(file), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        *error = QStringLiteral("cannot open the file's handle");
        CloseHandle(file);
        return nullptr;
    }
    return _fdopen(descriptor, "wb");
#else
    // O_EXCL refuses an existing name, a symbolic link included, so the mode given here is the one
    // the file gets. The umask can only take bits away from it.
    const int descriptor = ::open(QFile::encodeName(fileName).constData(), O_WRONLY | O_CREAT | O_EXCL,
                                  S_IRUSR | S_IWUSR);
    if (descriptor < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    return fdopen(descriptor, "w");
#endif
}

#ifdef Q_OS_WIN
QStringList otherReaders(const QString &fileName)
{
    const QString nativeName = QDir::toNativeSeparators(fileName);
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR security = nullptr;
    // owner and dacl point into the block returned as security, so that block is freed only after
    // the last use of either.
    if (GetNamedSecurityInfoW(reinterpret_cast<const wchar_t *>(nativeName.utf16()), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl, nullptr,
                              &security)
        != ERROR_SUCCESS)
        return QStringList();
    QStringList readers;
    // No list at all lets anyone do anything.
    if (!dacl)
        readers << QStringLiteral("Everyone");
    std::vector<char> user = currentUser();
    // An entry matters when it has at least one of these bits. One that grants only writing has
    // none of them and is passed over.
    const ACCESS_MASK reading = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    // Entries that deny are not weighed against these: a needless warning costs less than a missing one.
    for (DWORD index = 0; dacl && index < dacl->AceCount; ++index) {
        void *entry = nullptr;
        if (!GetAce(dacl, index, &entry))
            continue;
        // Entries of each type begin with the same header, so the type can be read through this
        // cast; the mask and SID are used only once the type is known to match.
        const auto *allowed = static_cast<ACCESS_ALLOWED_ACE *>(entry);
        // An inherit-only entry is for what a folder will hold, not for the file.
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (allowed->Header.AceFlags & INHERIT_ONLY_ACE)
            || !(allowed->Mask & reading))
            continue;
        const PSID sid = const_cast<DWORD *>(&allowed->SidStart);
        // userSid needs a filled buffer, hence the test for empty. If the user could not be read,
        // their own account may be listed, unless it is the owner.
        const bool trusted = (owner && EqualSid(sid, owner)) || (!user.empty() && EqualSid(sid, userSid(user)))
                             || IsWellKnownSid(sid, WinLocalSystemSid)
                             || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
        if (!trusted)
            readers << accountName(sid);
    }
    LocalFree(security);
    // One account may have several entries, for example one set on the file and one inherited.
    readers.removeDuplicates();
    return readers;
}
#endif

} // namespace PrivateFile
