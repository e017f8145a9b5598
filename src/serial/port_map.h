#pragma once
// Which device each of COM1..COM16 stands for. Linux has no COMn, so the mapping is either
// given whole by TARVENO_PORTS ("COM3=/dev/pts/7,COM1=/dev/ttyUSB0") or made once at start-up
// from the machine's adapters and UARTs, and then kept for the whole run. On Windows the
// system's own COM1..COM16 are themselves; TARVENO_PORTS can still name others ("COM3=COM21").
// A COMn can also stand for a port on a serial device server: "COM7=tcp://10.0.0.20:4001".
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

class PortMap {
public:
    static constexpr int kLowestPort = 1;
    static constexpr int kHighestPort = 16;

    // TARVENO_PORTS when set (problems with its entries go to `problems`), else automatic.
    static PortMap fromEnvironment(QStringList* problems);
    // fromEnvironment(), with each problem reported on standard error.
    static PortMap fromEnvironmentReportingProblems();
    // The text of the --ports option when given (it wins over TARVENO_PORTS), else
    // fromEnvironment(); each problem reported on standard error.
    static PortMap fromOptionReportingProblems(const std::optional<QString>& option);
    // An explicit mapping; malformed entries are skipped and described in `problems`, each
    // prefixed with `source`, the name the user gave the text under.
    static PortMap parse(const QString& text, QStringList* problems,
                         const QString& source = QStringLiteral("TARVENO_PORTS"));
    // The machine's serial ports by their names under /dev ("ttyUSB0"), or Windows' ("COM3").
    using Listing = std::function<QStringList()>;
    // The ports QSerialPortInfo finds. The kernel makes ttyS0..ttyS31 whether or not a UART is
    // behind them; Qt leaves out those without one, so they cannot take every COM number
    // before a USB adapter is plugged in.
    static QStringList serialPortsOnMachine();

    // USB adapters (ttyUSB*), then USB modems (ttyACM*), then UARTs (ttyS*), each in
    // numeric order, become COM1, COM2, ... up to COM16. `deviceNames` are names under /dev;
    // a system's own COM1..COM16 among them keeps its number.
    static PortMap automatic(const QStringList& deviceNames);
    // automatic() over what `listing` gives now; rescan() asks it again.
    static PortMap scanDevices(Listing listing = serialPortsOnMachine);

    // Adapters that appeared since: each takes the next free COM number, while every port
    // already mapped keeps its number. A mapping given by hand (TARVENO_PORTS, --ports) stays.
    void addNewDevices(const QStringList& deviceNames);
    // addNewDevices() over what the listing of scanDevices() gives now.
    void rescan();

    // Empty when COMn has no device.
    QString device(int port) const;
    void set(int port, const QString& device);
    // The n of the COMn `device` is mapped to; 0 when none.
    int portOf(const QString& device) const;
    // Maps a network port ("tcp://HOST:PORT") added in the window: to `preferred` when that is
    // free, else to the highest free number, so the adapters numbered from COM1 up keep their
    // numbers. A device already mapped keeps its number. 0 when every number is taken.
    int addNetworkPort(const QString& device, int preferred = 0);

private:
    std::array<QString, kHighestPort + 1> m_devices;
    bool m_automatic = false;
    Listing m_listing;
};
