#pragma once
#include "serial/kept_network_ports.h"

#include <QObject>
#include <vector>

class MainWindow;
class PortSwitch;
class QMenu;

// "添加网络串口…" in the port list's context menu. An added port takes the highest free COM
// number (the adapters count up from COM1), goes into every line of the tool (the main window's
// and the production test's), is listed at once and kept for the next start. "删除网络串口"
// takes one out of all of them again, unless it is open on one of the lines.
class NetworkPortMenu final : public QObject {
    Q_OBJECT
public:
    NetworkPortMenu(MainWindow& window, std::vector<PortSwitch*> lines, KeptNetworkPorts kept = {});

    // What the dialog's OK does with a valid entry: empty when added, else why not.
    QString add(const NetworkEndpoint& endpoint);
    void showDialog();
    // The network ports that can be removed now and those open on a line, by number.
    std::vector<int> networkPorts() const;
    bool inUse(int port) const;
    // Removes the network port COMn from every line, the list and the kept ports; false (and
    // nothing changed) when it is no network port or is open on a line.
    bool remove(int port);
    // The port list's context menu as it would pop up.
    QMenu* makeMenu();

private:
    void showMenu(const QPoint& at);

    MainWindow& m_window;
    std::vector<PortSwitch*> m_lines;
    KeptNetworkPorts m_kept;
};
