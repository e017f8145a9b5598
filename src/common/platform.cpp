#include "common/platform.h"

#include <QFile>

#if defined(Q_OS_WIN) || defined(_WIN32)
bool platform::permissionRefused(const QString&) { return false; }
#else
#include <cerrno>
#include <unistd.h>

// The device's own access bits tell a refused permission from a lock held by another program.
bool platform::permissionRefused(const QString& device) {
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) != 0 && errno == EACCES;
}
#endif
