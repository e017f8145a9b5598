/*
 * Builds the port list's context menu with entries to add and remove network ports, and carries
 * out both across every line of the tool. Each line's PortSwitch maps COM numbers to device names.
 * The first line is the one read for names and open state, and it hands out a new port's number;
 * the other lines are then given the same mapping. The kept ports record each addition and
 * removal. The engine's rescan relists the ports before the list's text is set, and when no port
 * is open the engine is told a port was chosen.
 */
#include "window/network_port_menu.h"

#include "serial/network_texts.h"
#include "serial/port_switch.h"
#include "window/main_window.h"
#include "window/network_port_dialog.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <algorithm>

NetworkPortMenu::NetworkPortMenu(MainWindow& window, std::vector<PortSwitch*> lines, KeptNetworkPorts kept)
    : QObject(&window), m_window(window), m_lines(std::move(lines)), m_kept(kept) {
    // The list's own edit menu, with the entry beneath it; the designed form stays as it is.
    QLineEdit* edit = m_window.ui().Combo1->lineEdit();
    // A custom policy stops the edit's own menu and emits customContextMenuRequested instead, so
    // showMenu can pop up the extended menu.
    edit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(edit, &QWidget::customContextMenuRequested, this, &NetworkPortMenu::showMenu);
}

QMenu* NetworkPortMenu::makeMenu() {
    QLineEdit* edit = m_window.ui().Combo1->lineEdit();
    QMenu* menu = edit->createStandardContextMenu();
    // The menu is popped up rather than executed and is deleted on close, so each right-click
    // builds a fresh one with the ports' current state.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(network_texts::kAddMenuEntry, this, &NetworkPortMenu::showDialog);
    const std::vector<int> ports = networkPorts();
    QMenu* removing = menu->addMenu(network_texts::kRemoveMenu);
    removing->setObjectName(QStringLiteral("removeNetworkPort"));
    // With no network port mapped, the submenu stays visible but disabled.
    removing->setEnabled(!ports.empty());
    for (int port : ports) {
        const bool open = inUse(port);
        QAction* entry = removing->addAction(network_texts::removeEntry(port, m_lines.front()->deviceName(port)) +
                                             (open ? network_texts::kInUseSuffix : QString()));
        entry->setData(port);
        // A port open on any line is listed with the in-use suffix but cannot be picked, which
        // matches the refusal in remove.
        entry->setEnabled(!open);
        connect(entry, &QAction::triggered, this, [this, port] { remove(port); });
    }
    return menu;
}

void NetworkPortMenu::showMenu(const QPoint& at) {
    makeMenu()->popup(m_window.ui().Combo1->lineEdit()->mapToGlobal(at));
}

std::vector<int> NetworkPortMenu::networkPorts() const {
    std::vector<int> ports;
    // Every COM number in the map's range is checked, so the ports come out in ascending order;
    // ports open on a line are included.
    for (int port = PortMap::kLowestPort; port <= PortMap::kHighestPort; ++port)
        if (NetworkEndpoint::isNetworkName(m_lines.front()->deviceName(port))) ports.push_back(port);
    return ports;
}

bool NetworkPortMenu::inUse(int port) const {
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [port](const PortSwitch* line) { return line->portOpen() && line->commPort() == port; });
}

bool NetworkPortMenu::remove(int port) {
    PortSwitch& main = *m_lines.front();
    const QString device = main.deviceName(port);
    // Both checks come before any change, so a refused removal leaves the lines, the kept ports
    // and the list untouched.
    if (!NetworkEndpoint::isNetworkName(device) || inUse(port)) return false;
    // An empty device name unmaps the number on every line, the first one included.
    for (PortSwitch* line : m_lines) line->mapPort(port, QString());
    m_kept.forget(device);
    QComboBox* list = m_window.ui().Combo1;
    const QString name = QStringLiteral("COM%1").arg(port);
    if (const int index = list->findText(name); index >= 0) list->removeItem(index);
    // Listed again as at start when the line is idle; the probe names its highest port.
    m_window.engine().rescan();
    if (list->currentText() == name) {
        // Nothing else named it: the highest port listed, or the form's own text.
        list->setEditText(list->count() > 0 ? list->itemText(list->count() - 1) : QStringLiteral("COM3"));
        list->lineEdit()->setCursorPosition(0);
        // The engine is told of the new choice only when some port is listed and the main line is
        // closed.
        if (list->count() > 0 && !main.portOpen()) m_window.engine().portChosen();
    }
    return true;
}

void NetworkPortMenu::showDialog() {
    NetworkPortDialog dialog([this](const NetworkEndpoint& e) { return add(e); }, &m_window);
    dialog.exec();
}

QString NetworkPortMenu::add(const NetworkEndpoint& endpoint) {
    const QString device = endpoint.text();
    PortSwitch& main = *m_lines.front();
    // A device already mapped on the main line under any number is refused, and that number is
    // named in the reason.
    for (int port = PortMap::kLowestPort; port <= PortMap::kHighestPort; ++port)
        if (main.deviceName(port) == device) return network_texts::alreadyListed(device, port);
    const int port = main.addNetworkPort(device);
    // Zero from addNetworkPort means no COM number was free; nothing has been mapped on the other
    // lines or kept at this point.
    if (port == 0) return network_texts::kNoFreeComNumber;
    for (PortSwitch* line : m_lines)
        if (line != &main) line->mapPort(port, device);
    m_kept.keep(port, endpoint);
    // Listed now: through the probe when the line is idle, else added beside the open port.
    const QString name = QStringLiteral("COM%1").arg(port);
    QComboBox* list = m_window.ui().Combo1;
    // The shown text is read before the rescan, which can change it, so an open port's name can be
    // put back afterwards.
    const QString shown = list->currentText();
    m_window.engine().rescan();
    // When the rescan did not list the new name, it is added here, with a tooltip of the form
    // "COMn = device".
    if (list->findText(name) < 0) {
        list->addItem(name);
        list->setItemData(list->count() - 1, QStringLiteral("%1 = %2").arg(name, device), Qt::ToolTipRole);
    }
    // Chosen at once when no port is open: it was added to be used.
    list->setEditText(main.portOpen() ? shown : name);
    list->lineEdit()->setCursorPosition(0);
    if (!main.portOpen()) m_window.engine().portChosen();
    // An empty text tells the dialog the port was added, so its OK closes it.
    return {};
}
