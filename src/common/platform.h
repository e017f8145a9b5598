#pragma once
// What differs between the systems the tool runs on, in one place.
#include <QByteArray>
#include <cstring>

namespace platform {

// True when the window has nowhere to appear: Qt would abort with its platform-plugin message.
// On Linux that is no X11 or Wayland display and no platform chosen by hand; Windows always
// has its desktop.
inline bool displayMissing(int argc, char* argv[]) {
#if defined(Q_OS_LINUX) || defined(__linux__)
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            return false;
    return true;
#else
    (void)argc;
    (void)argv;
    return false;
#endif
}

}  // namespace platform
