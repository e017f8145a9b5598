#pragma once
// Which listed port the port list names at start. The start-up probe lists every port that
// opens and names the highest; a network port "opens" without a word to its server, so a kept
// network port (they take the highest numbers) would be named at every start even when its
// server is long gone. An adapter that opened is certainly there; a network port is known to
// be there only once its server took a connection.
#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <vector>

#include "serial/network_endpoint.h"

class MainWindow;
class SerialControl;

namespace start_port {

enum class Reach { Unknown, Reachable, Unreachable };

struct Listed {
    int port = 0;
    bool network = false;
    Reach reach = Reach::Unknown;  // for a network port
};

// The port to name: an adapter before a network port whose server took a connection, before
// one not yet tried, before one whose server could not be reached; the highest number among
// equals, as the probe names the highest. 0 when nothing is listed.
int choose(const std::vector<Listed>& listed);

}  // namespace start_port

// Applies the rule to the main window's port list once, at start: at once for what the probe
// knows, then as each network port's server is tried (in the background, never on the window's
// time). The technician's own choice wins: once the list's text was changed by hand, a port
// opened or a search started, nothing more is changed.
class StartPortChoice final : public QObject {
    Q_OBJECT
public:
    // Tries a server and says whether it took a connection.
    using TryServer = std::function<void(const NetworkEndpoint&, QObject* context,
                                         std::function<void(bool)> done)>;
    // A TCP connection, closed at once without a byte sent, or given up after this long.
    static constexpr int kTryMs = 3000;
    static void tryByConnecting(const NetworkEndpoint& endpoint, QObject* context,
                                std::function<void(bool)> done);

    StartPortChoice(MainWindow& window, const SerialControl& serial,
                    TryServer tryServer = tryByConnecting);

    // The network ports still being tried.
    int trying() const { return m_trying; }

private:
    std::vector<start_port::Listed> listed() const;
    void apply();

    QPointer<MainWindow> m_window;
    const SerialControl& m_serial;
    std::map<int, start_port::Reach> m_reach;  // network ports by number
    QString m_named;  // the text this choice gave the list; another text is the technician's
    int m_trying = 0;
    bool m_done = false;
};
