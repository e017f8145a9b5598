#pragma once
#include "engine/module_line.h"
#include "scheduling/tool_context.h"

#include <optional>
#include <vector>


// The message for a port that would not open: the reason in words, naming the device, when the
// serial layer knows it; otherwise the designed text.
QString openFailureText(const SerialControl& serial, const QString& designed);
// "COM3 = /dev/ttyUSB0：没有权限", for lists of ports that would not open.

// The port list, the PC baud list, Open and Close, the port lamp and status text, and the
// start-up probe that finds which COM ports open.
class PortManager {
public:
    // How often a lost line's device is looked for.
    static constexpr int kLineWatchMs = 500;

    explicit PortManager(ToolContext& ctx) : m_ctx(ctx) {}

    // Lists the ports that open. Those that are there but refuse (no permission, busy) are
    // named in the list's tooltip with the reason; a refused permission is also said in a box,
    // with the remedy, once for each new set of such ports.
    void probePorts();
    // The latest probe found COMn there but refusing to open.
    bool refusedAtProbe(int port) const;
    void onPortListClicked();
    void onBaudListClicked();
    void open();
    void close();
    // The device behind the open port disappeared.
    void onLineLost();
    // LineWatch: the lost device is back when it opens again; the port is reopened with its
    // settings, and automatic reading resumes if it ran.
    void watchLostLine();
    // The technician chose another way: the lost line is no longer waited for. A port or baud
    // chosen in the lists meanwhile is not another way: the reconnect uses it.
    void stopWatching();
    // Maps and probes the ports again, unless a port is open or a search runs.
    void rescanIfIdle();

    // The n of a port text: the number from its fourth character on ("COM12" -> 12);
    // 0 when there is none.
    static int portNumberOf(const QString& portText);
    static QString settingsFor(const QString& baudText) { return baudText + QStringLiteral(",n,8,1"); }

    void showPortState(PortLamp lamp, const QString& status);
    // Reading, writing, automatic reading and Close become usable; Open does not.
    // The module's baud entry takes the line's baud when the line opens.
    void moduleRunsAtLineBaud();
    void enableCommands();

private:
    void stopTraffic();
    // The line goes to the port the list's text names, else to `otherwise`.
    void pointLineAtList(int otherwise);

    struct LostLine {
        int port;
        QString settings;
        bool polling;
    };
    struct RefusedPort {
        int port;
        SerialControl::OpenFailure why;
    };
    ToolContext& m_ctx;
    std::optional<LostLine> m_lost;
    std::vector<RefusedPort> m_refused;
    // The permission box last shown; a re-scan that finds the same ports says nothing more.
    QString m_permissionSaid;
};
