#pragma once
#include "serial/kept_network_ports.h"

#include <QObject>
#include <vector>

class MainWindow;
class PortSwitch;

// "添加网络串口…" in the port list's context menu. An added port takes the highest free COM
// number (the adapters count up from COM1), goes into every line of the tool (the main window's
// and the production test's), is listed at once and kept for the next start.
class NetworkPortMenu final : public QObject {
    Q_OBJECT
public:
    NetworkPortMenu(MainWindow& window, std::vector<PortSwitch*> lines, KeptNetworkPorts kept = {});

    // What the dialog's OK does with a valid entry: empty when added, else why not.
    QString add(const NetworkEndpoint& endpoint);
    void showDialog();

private:
    void showMenu(const QPoint& at);

    MainWindow& m_window;
    std::vector<PortSwitch*> m_lines;
    KeptNetworkPorts m_kept;
};
