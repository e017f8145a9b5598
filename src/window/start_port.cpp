/*
 * Picks which listed port the main window's port list names at start, then revises that pick as
 * each kept network port's server answers a connection attempt. The constructor reads the list and
 * marks every network port Unknown. Unless an adapter is listed, it starts one try per server
 * whose name parses, then applies the rule at once. Each try's answer records the reach and
 * applies the rule again. apply stops for good once the technician changed the text, a port is
 * open, a search is running, nothing is listed, or no try is still pending.
 */
#include "window/start_port.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "scheduling/port_manager.h"
#include "serial/network_texts.h"
#include "serial/serial_control.h"
#include "window/main_window.h"

namespace start_port {

namespace {
// Higher is better.
int rank(const Listed& l) {
    // An adapter outranks every network port, whatever that port's reach.
    if (!l.network) return 3;
    switch (l.reach) {
        case Reach::Reachable:
            return 2;
        case Reach::Unknown:
            return 1;
        case Reach::Unreachable:
            return 0;
    }
    // Reached only by a value outside the enumeration, which ranks lowest.
    return 0;
}
}  // namespace

int choose(const std::vector<Listed>& listed) {
    const auto best =
        std::max_element(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
            // Ties in rank go to the higher number: with adapters COM3 and COM5 and a reachable
            // network port COM9, the result is COM5.
            return rank(a) != rank(b) ? rank(a) < rank(b) : a.port < b.port;
        });
    // An empty list gives 0, which apply takes as nothing to name.
    return best == listed.end() ? 0 : best->port;
}

}  // namespace start_port

using start_port::Reach;

void StartPortChoice::tryByConnecting(const NetworkEndpoint& endpoint, QObject* context,
                                      std::function<void(bool)> done) {
    // The socket is parented to the context, so the socket and its timer go when the context goes.
    auto* socket = new QTcpSocket(context);
    auto* limit = new QTimer(socket);
    limit->setSingleShot(true);
    // Exactly one answer, then the socket goes.
    auto pending = std::make_shared<std::function<void(bool)>>(std::move(done));
    const auto answer = [socket, pending](bool reached) {
        if (!*pending) return;
        // The callback is emptied before abort runs and before it is called, so any signal fired
        // from within them finds nothing pending.
        const auto told = std::exchange(*pending, nullptr);
        socket->abort();
        // deleteLater rather than delete, because answer runs inside one of the socket's own
        // signal handlers.
        socket->deleteLater();
        told(reached);
    };
    QObject::connect(socket, &QTcpSocket::connected, socket, [answer] { answer(true); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [answer] { answer(false); });
    QObject::connect(limit, &QTimer::timeout, socket, [answer] { answer(false); });
    limit->start(kTryMs);
    socket->connectToHost(endpoint.host, endpoint.port);
}

StartPortChoice::StartPortChoice(MainWindow& window, const SerialControl& serial,
                                 TryServer tryServer)
    : QObject(&window), m_window(&window), m_serial(serial) {
    const auto ports = listed();
    // With an adapter listed, it is named, whatever the servers say: nothing to try.
    const bool adapterListed = std::any_of(ports.begin(), ports.end(),
                                           [](const start_port::Listed& l) { return !l.network; });
    std::vector<std::pair<int, NetworkEndpoint>> servers;
    for (const start_port::Listed& l : ports) {
        if (!l.network) continue;
        // A network port whose device name does not parse stays Unknown and is never tried, so it
        // ranks between reachable and unreachable ones.
        m_reach[l.port] = Reach::Unknown;
        if (const auto endpoint = NetworkEndpoint::parse(m_serial.deviceName(l.port));
            endpoint && !adapterListed)
            servers.emplace_back(l.port, *endpoint);
    }
    // Counts down in each try's callback; apply ends the choice once it reaches zero.
    m_trying = static_cast<int>(servers.size());
    // A port the technician picks or types is theirs: nothing is changed after that.
    QComboBox* list = window.ui().Combo1;
    connect(list, &QComboBox::activated, this, [this] { m_done = true; });
    connect(list->lineEdit(), &QLineEdit::textEdited, this, [this] { m_done = true; });
    // The first pass runs before any try starts, so what the probe knows names a port at once.
    // With no servers to try, m_trying is zero and this pass also ends the choice.
    apply();
    for (const auto& [port, endpoint] : servers) {
        // The port is copied into the capture because a structured binding cannot be captured by
        // name before C++20.
        tryServer(endpoint, this, [this, port = port](bool reached) {
            --m_trying;
            m_reach[port] = reached ? Reach::Reachable : Reach::Unreachable;
            apply();
        });
    }
}

std::vector<start_port::Listed> StartPortChoice::listed() const {
    std::vector<start_port::Listed> ports;
    // The window is held in a QPointer, so once the window is gone the list is empty and apply
    // does nothing.
    if (!m_window) return ports;
    const QComboBox* list = m_window->ui().Combo1;
    for (int i = 0; i < list->count(); ++i) {
        // The port number comes from the item's text and its device name decides network or not; a
        // port never tried reads as Unknown.
        const int port = PortManager::portNumberOf(list->itemText(i));
        const bool network = NetworkEndpoint::isNetworkName(m_serial.deviceName(port));
        const auto reach = m_reach.find(port);
        ports.push_back({port, network, reach == m_reach.end() ? Reach::Unknown : reach->second});
    }
    return ports;
}

void StartPortChoice::apply() {
    if (m_done || !m_window) return;
    QComboBox* list = m_window->ui().Combo1;
    // The technician has taken over: a text of their own, a port open, a search.
    const bool touched = !m_named.isEmpty() && list->currentText() != m_named;
    if (touched || m_serial.portOpen() || m_window->engine().searching()) {
        m_done = true;
        return;
    }
    // Only unreachable servers get a tooltip, naming the device and saying it was not reached; the
    // other items keep theirs.
    for (const auto& [port, reach] : m_reach) {
        if (reach != Reach::Unreachable) continue;
        const int index = list->findText(QStringLiteral("COM%1").arg(port));
        if (index >= 0)
            list->setItemData(index,
                              QStringLiteral("%1：%2").arg(m_serial.deviceName(port),
                                                           network_texts::kServerNotReached),
                              Qt::ToolTipRole);
    }
    const int port = start_port::choose(listed());
    if (port == 0) {
        m_done = true;
        return;
    }
    const QString name = QStringLiteral("COM%1").arg(port);
    // The engine hears of the choice only when the text actually changes, so a revised pick equal
    // to the shown one sends nothing.
    if (list->currentText() != name) {
        list->setEditText(name);
        list->lineEdit()->setCursorPosition(0);
        m_window->engine().portChosen();
    }
    m_named = name;
    // While tries are pending, the choice stays open so their answers can revise it.
    if (m_trying == 0) m_done = true;
}
