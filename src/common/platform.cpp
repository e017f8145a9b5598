#include "common/platform.h"

#include <QFile>
#include <cstdio>

#if defined(Q_OS_WIN) || defined(_WIN32)
#include <windows.h>

bool platform::permissionRefused(const QString&) { return false; }

void platform::prepareConsole() {
    // Output already redirected (to a file, a pipe) stays where it goes.
    const auto unconnected = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h == nullptr || h == INVALID_HANDLE_VALUE || GetFileType(h) == FILE_TYPE_UNKNOWN;
    };
    if (unconnected(STD_OUTPUT_HANDLE) && unconnected(STD_ERROR_HANDLE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
    SetConsoleOutputCP(CP_UTF8);
}

void platform::readLocalZoneOnce() {}

bool platform::underWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

void platform::chooseFontEngine() {
    if (underWine() && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "windows:fontengine=freetype");
}
#else
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// The device's own access bits tell a refused permission from a lock held by another program.
bool platform::permissionRefused(const QString& device) {
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0 && errno == EACCES;
}

void platform::chooseFontEngine() {}

bool platform::underWine() { return false; }

void platform::readLocalZoneOnce() {
    if (qEnvironmentVariableIsEmpty("TZ") && ::access("/etc/localtime", R_OK) == 0) qputenv("TZ", ":/etc/localtime");
}

void platform::prepareConsole() {
    // A script run as root from cron or a service has no session runtime folder; Qt would warn
    // on every call and then use this same private folder.
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
    const QByteArray dir = "/tmp/runtime-" + QByteArray::number(::getuid());
    if (::mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) return;
    struct stat st {};
    if (::lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 0077) != 0)
        return;  // not ours alone: leave Qt to say so
    qputenv("XDG_RUNTIME_DIR", dir);
}
#endif
