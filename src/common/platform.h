#pragma once
// What differs between the systems the tool runs on, in one place: the rest of the code asks
// here and never checks the system itself.
#include <QByteArray>
#include <QString>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace platform {

enum class System { Linux, Windows };

#if defined(Q_OS_WIN) || defined(_WIN32)
inline constexpr System kSystem = System::Windows;
#else
inline constexpr System kSystem = System::Linux;
#endif

// True when the window has nowhere to appear: Qt would abort with its platform-plugin message.
// On Linux that is no X11 or Wayland display and no platform chosen by hand; Windows always
// has its desktop.
inline bool displayMissing(int argc, char* argv[]) {
    if constexpr (kSystem == System::Windows) return false;
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || !qEnvironmentVariableIsEmpty("DISPLAY") ||
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strncmp(argv[i], "-platform=", 10) == 0)
            return false;
    return true;
}

// The Qt platform tarveno-cli draws its reports on, having no window. Linux may have no display
// at all (a script over SSH): the offscreen platform, with the fonts fontconfig finds. Windows
// always has its desktop, and only its own platform reaches the system's fonts there (the
// offscreen one draws every character as a box). Null: Qt's own choice.
inline const char* reportPlatform() { return kSystem == System::Windows ? nullptr : "offscreen"; }

// Asks Qt for the window's font engine before the application is made. Windows: Qt's own; under
// Wine (where the Windows build is tried), whose native font engines place the text of every
// entry and list above its box, so nothing typed shows, Qt's FreeType engine. Linux: nothing.
void chooseFontEngine();
// The Windows build runs under Wine (where it is tried), not on Windows itself.
bool underWine();

// QSerialPort reports a refused permission and a port held by another program alike. True when
// the user may not open `device` at all; false when something else holds it. Windows gives no
// per-user rights on COM ports: a refusal there always means another program has the port.
bool permissionRefused(const QString& device);

// Lets --help, --version and the command line's Chinese lines reach the console they were
// typed in: Windows gives a windowed program no console of its own, and its console expects
// its code page unless told UTF-8. Nothing to do on Linux.
void prepareConsole();

// Every line event carries its local time. With TZ unset glibc looks at /etc/localtime again for
// each one, a third of a fast poll's CPU; named once, the zone is read once (a change of the
// system's zone shows from the next start). Windows' C library reads TZ otherwise: untouched.
void readLocalZoneOnce();

// glibc keeps freed heap for later use. The chart frees large buffers of changing sizes in every
// redraw (Qt Charts strokes each curve's outline anew), and over a day of polling that kept heap
// creeps up although what the tool holds stays flat. Fixed thresholds give such buffers mappings
// of their own, returned when freed (glibc would otherwise raise the threshold after each one);
// releaseFreedHeap() hands back the free pages inside the heap. Windows' heap needs neither.
inline void limitHeapKeeping() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 256 * 1024);
#endif
}
inline void releaseFreedHeap() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

// Help texts that name ports the way the system does: device paths on Linux, where COMn is
// only a name the tool gives; on Windows COMn is the system's own and --ports can give a port
// numbered above 16 one of the tool's numbers.
struct PortHelp {
    const char* windowNote;        // last line of the window's --help description
    const char* portsOption;       // the window's --ports
    const char* portsValue;        // its value's name
    const char* cliUsagePorts;     // in tarveno-cli's usage line
    const char* cliPortsGlobal;    // tarveno-cli's global --ports line
    const char* cliPortsCommand;   // a command's --ports
};
inline constexpr PortHelp kLinuxPortHelp{
    "Serial ports need membership of the dialout group.",
    "Which device each COMn is, e.g. COM3=/dev/ttyUSB0,COM1=/dev/ttyS0. Same as TARVENO_PORTS, "
    "and wins over it.",
    "COMn=/path,...",
    "[--ports COMn=/dev/...,...]",
    "  --ports COMn=/path,...  which device each COMn is (as tarveno's --ports, wins over TARVENO_PORTS)\n",
    "Which device each COMn is: COM3=/dev/ttyUSB0,...",
};
inline constexpr PortHelp kWindowsPortHelp{
    "Serial ports are the system's own COM1..COM16.",
    "Which system port each COMn is, e.g. COM3=COM21 for an adapter numbered above 16. Same as "
    "TARVENO_PORTS, and wins over it.",
    "COMn=COMm,...",
    "[--ports COMn=COMm,...]",
    "  --ports COMn=COMm,...   which system port each COMn is (as tarveno's --ports, wins over TARVENO_PORTS)\n",
    "Which system port each COMn is: COM3=COM21,...",
};
inline constexpr const PortHelp& kPortHelp = kSystem == System::Windows ? kWindowsPortHelp : kLinuxPortHelp;

}  // namespace platform
