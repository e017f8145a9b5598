// Ports on a serial device server ("tcp://HOST:PORT"): real sockets on 127.0.0.1, a fake server
// that answers as the module, the engine on the virtual clock.
#include "fake_module.h"
#include "message_recorder.h"
#include "serial/kept_network_ports.h"
#include "serial/network_texts.h"
#include "serial/port_switch.h"
#include "virtual_clock.h"
#include "window/form.h"
#include "window/main_window.h"
#include "window/network_port_dialog.h"
#include "window/network_port_menu.h"
#include "window/start_port.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

// Registers the list of start-port candidates with Qt's meta-type system, so a QTest data column
// in portNamedAtStart_data can carry a whole std::vector of them per row.
Q_DECLARE_METATYPE(std::vector<start_port::Listed>)

namespace {

// The one message a vanished network line is expected to produce;
// serverGoneMidPollIsLostLineAndTakenBack compares the recorded texts with it.
const QString kLineLost = QStringLiteral("串口连接已断开，自动读取已停止！");

// A serial device server: one connection at a time, every 8-byte request answered by the module
// behind it (on COM7 at 9600), whole or in pieces `gapMs` apart on the virtual clock, with the
// request handed back first when it echoes (an RS-485 line).
class FakeDeviceServer {
public:
    // The module behind the server answers as COM7, and register i holds 10*(i+1): 10, 20, … 140.
    // readAndWrittenThroughServer expects 000A 0014 001E 0028 for four registers, and
    // answerReachesReceivePath expects channels 1.0 to 14.0.
    explicit FakeDeviceServer(VirtualClock& clock) : m_clock(clock) {
        module.port = 7;
        for (int i = 0; i < 14; ++i) module.registers[i] = quint16(10 * (i + 1));
        // Each accepted connection replaces `client` without closing the previous one. Pieces
        // still posted on the clock for an older socket are then skipped by the socket == client
        // check in onRequest.
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            client = server.nextPendingConnection();
            // Each piece goes out when written, as a device server sends what its line gave it.
            client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // The socket is captured by value, so the handler reads from the connection that
            // signalled, even after `client` has moved on or been cleared by drop().
            QObject::connect(client, &QTcpSocket::readyRead, [this, socket = client] { onRequest(socket); });
        });
    }

    // Port 0 lets the system pick a free port, which serverPort() then reports. A later
    // listen(port) with the remembered number brings the server back under the same name, so a
    // line mapped to it can reconnect.
    bool listen(quint16 port = 0) { return server.listen(QHostAddress::LocalHost, port); }
    // The device text a line maps COM7 to, built from the port actually bound. It is only
    // meaningful after listen() has succeeded.
    QString name() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()); }
    // The server goes away: its connection is cut and nobody listens any more.
    void drop() {
        if (client) client->abort();
        client = nullptr;
        server.close();
    }

    // Public so tests can check the accepted connection, reach the listener's port and call
    // waitForNewConnection on it directly.
    QTcpServer server;
    QTcpSocket* client = nullptr;
    FakeModule module;
    // Every byte received over all connections, in order. Tests compare it with the whole request,
    // or check its size as a count of 8-byte requests (two reads give 16).
    QByteArray received;
    // Counts whole 8-byte requests only; a request split across reads is counted once its eighth
    // byte arrives.
    int requests = 0;
    // Answer cut into pieces of this many bytes; the last piece may be shorter.
    int pieceSize = 0;  // 0: the answer in one segment
    // Milliseconds of virtual time between pieces. Piece n goes out n * gapMs after the request,
    // so it moves only when the test advances the clock.
    int gapMs = 16;
    // When set, each answer is prefixed with the 8-byte request, as a line that hears its own
    // transmission.
    bool echoes = false;

private:
    // Bytes are buffered in m_pending until 8 are present, so a request split across TCP reads is
    // still answered once. Several requests in one read are answered in turn. Worked example: a
    // 13-byte answer with pieceSize 7 goes as 7 bytes at once and 6 bytes 16 ms later. With echoes
    // and pieceSize 5, the 8-byte echo plus a 13-byte answer is 21 bytes, sent at 0, 16, 32, 48
    // and 64 ms. The cut at byte 5 falls inside the echo, and the one at byte 10 falls inside the
    // answer.
    void onRequest(QTcpSocket* socket) {
        const QByteArray bytes = socket->readAll();
        received += bytes;
        m_pending += bytes;
        while (m_pending.size() >= 8) {
            const QByteArray request = m_pending.left(8);
            m_pending.remove(0, 8);
            ++requests;
            // The module is asked as if the request had come on COM7 at 9600; the baud the test's
            // line was set to plays no part here.
            QByteArray answer = module.answer({0, 7, QStringLiteral("9600,n,8,1"), request});
            if (echoes) answer.prepend(request);
            if (pieceSize == 0) {
                send(socket, answer);
                continue;
            }
            // `at` walks the answer in steps of pieceSize, and `n` numbers the pieces. Only piece
            // 0 is written at once; the rest wait on the virtual clock.
            for (int at = 0, n = 0; at < answer.size(); at += pieceSize, ++n) {
                const QByteArray piece = answer.mid(at, pieceSize);
                if (n == 0) send(socket, piece);
                else m_clock.post(qint64(n) * gapMs, [this, socket, piece] { if (socket == client) send(socket, piece); });
            }
        }
    }
    // flush() writes at once instead of waiting for the event loop. Together with LowDelayOption,
    // this lets each piece leave as its own segment rather than being merged with the next.
    static void send(QTcpSocket* socket, const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }

    // The clock is held by reference, so it must outlive the server. Every test constructs the
    // clock before the server.
    VirtualClock& m_clock;
    // Request bytes received but not yet making up a full 8-byte frame.
    QByteArray m_pending;
};

// A map with COM7 as its only entry. An empty device text is also passed, and the port is mapped
// later with mapPort once the fake server knows its port.
PortMap com7(const QString& device) {
    PortMap map;
    map.set(7, device);
    return map;
}

// A port on 127.0.0.1 that nobody listens on.
quint16 closedPort() {
    // The probe binds a free port and is destroyed on return, so the number it reports has no
    // listener. A connection to it is refused, which failedConnectionNamesHostAndPort relies on
    // for its "refused" row.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The window on a network COM7, the engine on the virtual clock.
struct NetworkTool {
    // Members are built in declaration order: clock, messages, line, then the window. The window
    // is created only after the connect timeout (300 ms) and retry interval (20 ms) are set, so
    // the window's line uses them from the start. The 300 ms reappears in the expected timedOut
    // text.
    explicit NetworkTool(const QString& device) : line(com7(device)) {
        line.network().setConnectTimeout(300);
        line.network().setRetryInterval(20);
        window = std::make_unique<MainWindow>(line, clock, messages);
    }
    Ui::MainWindow& ui() { return window->ui(); }
    // The virtual clock runs `ms` a millisecond at a time; the sockets are served between.
    void run(int ms) {
        for (int i = 0; i < ms; ++i) {
            QCoreApplication::processEvents();
            clock.advance(1);
        }
        QCoreApplication::processEvents();
    }
    // Runs the clock until `done`, for at most `ms`.
    bool runUntil(const std::function<bool()>& done, int ms = 500) {
        // `done` is checked before each millisecond. The return value is a last check after the
        // loop, so the caller learns whether the condition held within `ms`, even when it became
        // true on the final step.
        for (int i = 0; i < ms && !done(); ++i) run(1);
        return done();
    }

    // The clock comes first so it is built before, and destroyed after, the line and window that
    // post work on it.
    VirtualClock clock;
    MessageRecorder messages;
    PortSwitch line;
    std::unique_ptr<MainWindow> window;
};

}  // namespace

class NetworkPortTest : public QObject {
    Q_OBJECT
private slots:
    // Test mode points standard paths at test locations, keeping this run away from the user's own
    // files.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void badEntriesAreRefused_data();
    void badEntriesAreRefused();
    void goodEntriesAreRead_data();
    void goodEntriesAreRead();
    void readAndWrittenThroughServer();
    void openAndCloseInOneStepSendNothing();
    void answerReachesReceivePath_data();
    void answerReachesReceivePath();
    void failedConnectionNamesHostAndPort_data();
    void failedConnectionNamesHostAndPort();
    void serverGoneMidPollIsLostLineAndTakenBack();
    void serialPortOpenedInsteadEndsTheRetries();
    void addedPortsTakeHighestFreeNumberAndAreKept();
    void dialogRefusesWhatTheListRefuses();
    void dialogAddsGatewayWithItsOwnPort_data();
    void dialogAddsGatewayWithItsOwnPort();
    void gatewayPortIsListedKeptAndSaysWhoseBaud();
    void addedPortIsListedInEveryLineAndKept();
    void removedPortLeavesEveryLineAndTheKeptPorts();
    void portNamedAtStart_data();
    void portNamedAtStart();
    void deadNetworkPortIsNotNamedAtStart();
};

void NetworkPortTest::badEntriesAreRefused_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("why");
    QTest::newRow("no port") << "tcp://10.0.0.20" << network_texts::kNoPort;
    QTest::newRow("colon, no port") << "tcp://10.0.0.20:" << network_texts::kNoPort;
    QTest::newRow("port 0") << "tcp://10.0.0.20:0" << network_texts::kPortOutOfRange;
    QTest::newRow("port 65536") << "tcp://10.0.0.20:65536" << network_texts::kPortOutOfRange;
    QTest::newRow("port 99999999") << "tcp://10.0.0.20:99999999" << network_texts::kPortOutOfRange;
    QTest::newRow("empty host") << "tcp://:4001" << network_texts::kNoHost;
    QTest::newRow("nothing after tcp://") << "tcp://" << network_texts::kNoHostNoPort;
    QTest::newRow("space in it") << "tcp://10.0.0.20: 4001" << network_texts::kHasSpace;
    QTest::newRow("junk port") << "tcp://10.0.0.20:40x1" << network_texts::kPortNotNumber;
    QTest::newRow("negative port") << "tcp://10.0.0.20:-1" << network_texts::kPortNotNumber;
    QTest::newRow("junk host") << "tcp://10.0.0.20#2:4001" << network_texts::kBadHost;
    QTest::newRow("path behind") << "tcp://10.0.0.20:4001/x" << network_texts::kPortNotNumber;
    QTest::newRow("IPv6 without brackets") << "tcp://fe80::1:4001" << network_texts::kBadHost;
    QTest::newRow("neither tcp:// nor modbus-tcp://") << "udp://10.0.0.20:4001" << network_texts::kNotTcp;
    QTest::newRow("gateway, colon, no port") << "modbus-tcp://10.0.0.30:" << network_texts::kNoPort;
    QTest::newRow("gateway, port 0") << "modbus-tcp://10.0.0.30:0" << network_texts::kPortOutOfRange;
    QTest::newRow("gateway, no host") << "modbus-tcp://:502" << network_texts::kNoHost;
    QTest::newRow("gateway, junk host") << "modbus-tcp://gw#1" << network_texts::kBadHost;
}

// Three things are checked. The refusal text must wrap the reason in the gateway or device-server
// phrasing, chosen by the scheme. A --ports mapping must leave COM7 unmapped while keeping COM3. A
// line given the bad entry anyway must refuse to open.
void NetworkPortTest::badEntriesAreRefused() {
    QFETCH(QString, entry);
    QFETCH(QString, why);
    QString problem;
    QVERIFY(!NetworkEndpoint::parse(entry, &problem));
    const bool gateway = NetworkEndpoint::isGatewayName(entry);
    QCOMPARE(problem, gateway ? network_texts::badGatewayEntry(entry, why) : network_texts::badEntry(entry, why));
    QVERIFY(problem.startsWith((gateway ? QStringLiteral("无效的 MODBUS TCP 网关“") : QStringLiteral("无效的网络串口“")) +
                               entry + QStringLiteral("”：") + why));
    if (!NetworkEndpoint::isNetworkName(entry)) return;  // any other text is a device path

    // Named in --ports: not mapped, and said.
    QStringList problems;
    // COM3 is included to show that one bad entry spoils only its own mapping. The reported
    // problem is prefixed with the option name given as the last argument.
    const PortMap mapped = PortMap::parse("COM7=" + entry + ",COM3=/dev/ttyUSB0", &problems, "--ports");
    QVERIFY(mapped.device(7).isEmpty());
    QCOMPARE(mapped.device(3), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(problems, QStringList{QStringLiteral("--ports：%1，COM7 未映射").arg(problem)});

    // Given to the line anyway: nothing is opened, nothing can be sent, and the open says why.
    PortSwitch line(com7(entry));
    // Choosing COM7 succeeds even with an unusable device text; the refusal comes only at open,
    // and openFailureDetail carries the same wording as the parse.
    QVERIFY(line.setCommPort(7));
    QVERIFY(!line.setPortOpen(true));
    QVERIFY(!line.portOpen());
    QCOMPARE(line.openFailureDetail(), problem);
    QVERIFY(!line.output(withCrc(QByteArray::fromHex("010300000004"))));
}

// Rows give the entry, the host and port read from it, and the normalised text. The scheme is
// lower-cased, IPv6 brackets are dropped from the host but restored in the text, and a gateway
// without a port gets 502.
void NetworkPortTest::goodEntriesAreRead_data() {
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("text");
    QTest::newRow("address") << "tcp://10.0.0.20:4001" << "10.0.0.20" << 4001 << "tcp://10.0.0.20:4001";
    QTest::newRow("name, upper-case scheme") << "TCP://gw-3.plant_a:502" << "gw-3.plant_a" << 502 << "tcp://gw-3.plant_a:502";
    QTest::newRow("IPv6") << "tcp://[::1]:65535" << "::1" << 65535 << "tcp://[::1]:65535";
    QTest::newRow("gateway") << "modbus-tcp://10.0.0.30:1502" << "10.0.0.30" << 1502 << "modbus-tcp://10.0.0.30:1502";
    QTest::newRow("gateway, port 502 when left out") << "MODBUS-TCP://gw-3" << "gw-3" << 502 << "modbus-tcp://gw-3:502";
    QTest::newRow("gateway, IPv6, no port") << "modbus-tcp://[fe80::1]" << "fe80::1" << 502 << "modbus-tcp://[fe80::1]:502";
}

void NetworkPortTest::goodEntriesAreRead() {
    QFETCH(QString, entry);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, text);
    const auto endpoint = NetworkEndpoint::parse(entry);
    QVERIFY(endpoint);
    QCOMPARE(endpoint->host, host);
    QCOMPARE(int(endpoint->port), port);
    QCOMPARE(endpoint->text(), text);
    QCOMPARE(endpoint->isGateway(), text.startsWith("modbus-tcp://"));
    QStringList problems;
    // Spaces around the COM name and the '=' are tolerated, and the map stores the normalised text
    // rather than the entry as typed.
    QCOMPARE(PortMap::parse(" COM7 = " + entry, &problems).device(7), text);
    QVERIFY(problems.isEmpty());
}

// Real sockets and real waiting: pieceSize stays 0, so nothing goes through the virtual clock and
// qWaitFor suffices. COM3's device path does not exist, so opening it reports NoDevice and shows
// that network handling does not swallow serial ports.
void NetworkPortTest::readAndWrittenThroughServer() {
    VirtualClock clock;
    FakeDeviceServer server(clock);
    QVERIFY(server.listen());
    // A serial port beside it stays a serial port.
    PortMap map = com7(server.name());
    map.set(3, QStringLiteral("/dev/tarveno-no-such-adapter"));
    PortSwitch line(map);
    QList<int> events;
    QObject::connect(&line, &SerialControl::onComm, [&] { events << line.commEvent(); });

    QVERIFY(line.setCommPort(3));
    QVERIFY(!line.setPortOpen(true));
    QCOMPARE(line.lastOpenFailure(), SerialControl::OpenFailure::NoDevice);

    QVERIFY(line.setCommPort(7));
    QVERIFY(line.setSettings("19200,n,8,1"));
    QVERIFY(line.setPortOpen(true));
    QVERIFY(line.portOpen());
    QVERIFY(!line.setCommPort(3));  // the open line is not swapped
    QCOMPARE(line.commPort(), 7);
    // Kept for the frame timing; the server sets the real baud.
    QCOMPARE(line.settings(), QStringLiteral("19200,n,8,1"));

    // Reads four registers from unit 1. The 13-byte answer is 01 03 08, then registers 10, 20, 30
    // and 40, then the CRC.
    const QByteArray request = withCrc(QByteArray::fromHex("010300000004"));
    QVERIFY(line.output(request));  // while still connecting: sent once connected
    QVERIFY(QTest::qWaitFor([&] { return events.contains(SerialControl::DataReceived); }, 2000));
    QCOMPARE(server.received, request);
    QVERIFY(events.contains(SerialControl::TransmissionDone));
    QByteArray answer;
    // The answer may arrive over several reads, so input() is gathered until all 13 bytes are in.
    QVERIFY(QTest::qWaitFor([&] { answer += line.input(); return answer.size() >= 13; }, 2000));
    QCOMPARE(answer, withCrc(QByteArray::fromHex("010308000A0014001E0028")));

    QVERIFY(line.setPortOpen(false));
    QVERIFY(!line.portOpen());
    QVERIFY(!line.output(request));
    // Closing the line must close its socket; the server sees the connection go to
    // UnconnectedState.
    QVERIFY(QTest::qWaitFor([&] { return server.client->state() == QAbstractSocket::UnconnectedState; }, 2000));
    // Once closed, the line may again be switched to the serial COM3 that was refused while COM7
    // was open.
    QVERIFY(line.setCommPort(3));
}

void NetworkPortTest::openAndCloseInOneStepSendNothing() {
    // The start-up probe and the module search open and close each port in one step: a device
    // server, which often takes one client only, is not disturbed by them.
    VirtualClock clock;
    FakeDeviceServer server(clock);
    QVERIFY(server.listen());
    PortSwitch line(com7(server.name()));
    // Each open is followed at once by a close, with no event-loop turn in between.
    // waitForNewConnection then gives the listener 100 ms; no connection must arrive.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(line.setCommPort(7));
        QVERIFY(line.setPortOpen(true));
        QVERIFY(line.setPortOpen(false));
    }
    QVERIFY(!server.server.waitForNewConnection(100));
}

// pieceSize 7 splits the answer across clock ticks. With echoes, 0 delivers echo and answer as one
// segment, while 5 cuts both inside the echo and inside the answer.
void NetworkPortTest::answerReachesReceivePath_data() {
    QTest::addColumn<int>("pieceSize");
    QTest::addColumn<bool>("echoes");
    QTest::newRow("one segment") << 0 << false;
    QTest::newRow("segments 16 ms apart") << 7 << false;
    QTest::newRow("echo and answer glued in one segment") << 0 << true;
    QTest::newRow("echo and answer, cut across both") << 5 << true;
}

// The server is created after the tool so it can share its clock; COM7 is mapped once the server's
// port is known. Each of the two reads clears all 14 channel boxes and presses Command2. It then
// waits in real time for the request to arrive, and on the virtual clock for the last channel to
// fill. The second read checks that handling of the echo still holds after the first.
void NetworkPortTest::answerReachesReceivePath() {
    QFETCH(int, pieceSize);
    QFETCH(bool, echoes);
    NetworkTool tool(QString{});
    FakeDeviceServer server(tool.clock);
    QVERIFY(server.listen());
    tool.line.mapPort(7, server.name());
    server.pieceSize = pieceSize;
    server.echoes = echoes;
    tool.ui().Combo1->setEditText("COM7");
    tool.ui().Command3->click();
    QVERIFY(tool.line.portOpen());
    // 14 channels: the answer carries registers 10 to 140, which the boxes show as 1.0 to 14.0.
    tool.ui().Text4->setText("14");
    for (int read = 1; read <= 2; ++read) {
        for (int i = 0; i < 14; ++i) channelBox(tool.ui(), i)->clear();
        tool.ui().Command2->click();
        QVERIFY(QTest::qWaitFor([&] { return server.requests == read; }, 2000));
        QVERIFY(tool.runUntil([&] { return !channelBox(tool.ui(), 13)->text().isEmpty(); }));
        QCOMPARE(channelBox(tool.ui(), 0)->text(), QStringLiteral("1.0"));
        QCOMPARE(channelBox(tool.ui(), 13)->text(), QStringLiteral("14.0"));
        QCOMPARE(tool.window->state().PendingReq, Pending::None);
    }
    QCOMPARE(server.received.size(), 16);
    // The receive path must have recognised an echoing line exactly in the echo rows, and nothing
    // must have been shown to the user.
    QCOMPARE(tool.window->receivePath().lineEchoes(), echoes);
    QVERIFY(tool.messages.shown.isEmpty());
}

void NetworkPortTest::failedConnectionNamesHostAndPort_data() {
    QTest::addColumn<bool>("timesOut");
    QTest::newRow("refused") << false;
    QTest::newRow("timed out") << true;
}

// Two failures are compared. A closed port is refused outright. A listener that cannot take
// another connection leaves the attempt unanswered until the 300 ms connect timeout. Either way,
// the one message names host and port, the line ends closed with Open enabled and Close disabled,
// and no request is left pending.
void NetworkPortTest::failedConnectionNamesHostAndPort() {
    QFETCH(bool, timesOut);
    // A listener that never accepts, its queue full: a further connection gets no answer.
    QTcpServer silent;
    // Backlog 0 and paused accepting let the filler socket take the only queue slot. The line's
    // connection attempt then gets no answer at all, instead of a refusal.
    silent.setListenBacklogSize(0);
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    silent.pauseAccepting();
    QTcpSocket filler;
    filler.connectToHost(QHostAddress::LocalHost, silent.serverPort());
    QVERIFY(filler.waitForConnected(2000));
    const quint16 port = timesOut ? silent.serverPort() : closedPort();
    const QString where = QStringLiteral("127.0.0.1:%1").arg(port);
    NetworkTool tool("tcp://" + where);
    tool.ui().Command3->click();
    QVERIFY(tool.line.portOpen());
    tool.ui().Command2->click();  // sent while connecting: it goes nowhere, and ends
    QVERIFY(QTest::qWaitFor([&] { return !tool.messages.shown.isEmpty(); }, 3000));
    const QString expected = timesOut ? network_texts::timedOut(where, 300) : network_texts::refused(where);
    QCOMPARE(tool.messages.texts(), QStringList{expected});
    QVERIFY(expected.contains(where));
    QVERIFY(!tool.line.portOpen());
    QVERIFY(tool.ui().Command3->isEnabled());
    QVERIFY(!tool.ui().Command4->isEnabled());
    QCOMPARE(tool.window->state().PendingReq, Pending::None);
    // Not a lost line: nothing is waited for, and nothing more is said.
    QVERIFY(!tool.window->timers().LineWatch->isActive());
    tool.run(1000);
    QCOMPARE(tool.messages.shown.size(), 1);
}

// Polling is started with Check1 and runs until two requests arrive, then the server vanishes.
// Expected: one lost-line message, the line closed, and the line watch running. After 1.5 s with
// no server there must be no further message. Listening again on the same port must reconnect,
// reopen the line, keep polling on and remove the loss message.
void NetworkPortTest::serverGoneMidPollIsLostLineAndTakenBack() {
    NetworkTool tool(QString{});
    FakeDeviceServer server(tool.clock);
    QVERIFY(server.listen());
    const quint16 port = server.server.serverPort();
    tool.line.mapPort(7, server.name());
    tool.ui().Combo1->setEditText("COM7");
    tool.ui().Command3->click();
    tool.ui().Check1->setChecked(true);
    QVERIFY(tool.runUntil([&] { return server.requests >= 2; }, 2000));

    server.drop();
    QVERIFY(tool.runUntil([&] { return !tool.messages.shown.isEmpty(); }, 2000));
    // What a pulled adapter says, once.
    QCOMPARE(tool.messages.texts(), QStringList{kLineLost});
    QVERIFY(!tool.line.portOpen());
    QVERIFY(tool.window->timers().LineWatch->isActive());
    tool.run(1500);  // the server is still away: the line stays closed, nothing more is said
    QVERIFY(!tool.line.portOpen());
    QCOMPARE(tool.messages.shown.size(), 1);

    const int before = server.requests;
    QVERIFY(server.listen(port));  // back
    QVERIFY(QTest::qWaitFor([&] { return tool.line.network().connected(); }, 2000));
    QVERIFY(tool.runUntil([&] { return tool.line.portOpen(); }, 1000));
    QCOMPARE(tool.ui().Label8->text(), QStringLiteral("已重新连接"));
    QVERIFY(tool.ui().Check1->isChecked());
    QVERIFY(tool.runUntil([&] { return server.requests >= before + 3; }, 2000));  // polling goes on
    QCOMPARE(tool.messages.shown.size(), 1);
    QVERIFY(tool.messages.openTexts().isEmpty());  // the box about the loss went with it
}

// After COM7's server is lost, the user opens a pseudo-terminal as serial COM3. When the server
// returns, no connection may arrive within 300 ms, which shows that opening another port ends the
// network line's retries. The 20 ms retry interval would otherwise reconnect well inside that
// window.
void NetworkPortTest::serialPortOpenedInsteadEndsTheRetries() {
    VirtualClock clock;
    FakeDeviceServer server(clock);
    QVERIFY(server.listen());
    const quint16 port = server.server.serverPort();
    // posix_openpt, grantpt and unlockpt give a pseudo-terminal whose slave path, from ptsname,
    // opens like a serial adapter. The master is closed at the end.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
    PortMap map = com7(server.name());
    map.set(3, QString::fromLocal8Bit(ptsname(master)));
    PortSwitch line(map);
    line.network().setRetryInterval(20);
    int lost = 0;
    QObject::connect(&line, &SerialControl::lineLost, [&] { ++lost; });
    QVERIFY(line.setCommPort(7) && line.setPortOpen(true));
    QVERIFY(line.output(withCrc(QByteArray::fromHex("010300000004"))));
    QVERIFY(QTest::qWaitFor([&] { return server.requests == 1; }, 2000));
    server.drop();
    QVERIFY(QTest::qWaitFor([&] { return lost == 1; }, 2000));

    QVERIFY(line.setCommPort(3));
    QVERIFY(line.setPortOpen(true));  // the technician goes on on a serial port
    QVERIFY(server.listen(port));
    // The device server, which may take one client only, is left to others.
    QVERIFY(!QTest::qWaitFor([&] { return server.client != nullptr; }, 300));
    QVERIFY(line.setPortOpen(false));
    ::close(master);
}

// Kept ports are cleared first, so entries from earlier runs do not leak in. Two adapters take
// COM1 and COM2, and network ports count down from COM16. A repeated endpoint gets its existing
// number, and a free requested number is granted. A requested number that is taken falls back to
// the highest free one, 14.
void NetworkPortTest::addedPortsTakeHighestFreeNumberAndAreKept() {
    QSettings(QStringLiteral("tarveno"), QStringLiteral("ports")).clear();
    PortMap map = PortMap::automatic({"ttyUSB0", "ttyUSB1"});
    QCOMPARE(map.addNetworkPort("tcp://10.0.0.20:4001"), 16);
    QCOMPARE(map.addNetworkPort("tcp://10.0.0.21:4001"), 15);
    QCOMPARE(map.addNetworkPort("tcp://10.0.0.20:4001"), 16);  // already there
    QCOMPARE(map.addNetworkPort("tcp://10.0.0.22:4001", 9), 9);
    QCOMPARE(map.addNetworkPort("tcp://10.0.0.23:4001", 1), 14);  // COM1 is an adapter's
    QCOMPARE(map.device(1), QStringLiteral("/dev/ttyUSB0"));
    // The third adapter takes COM3, the next number after the adapters, not one of the network
    // numbers counted down from 16.
    map.addNewDevices({"ttyUSB0", "ttyUSB1", "ttyUSB2"});  // a late adapter counts up
    QCOMPARE(map.device(3), QStringLiteral("/dev/ttyUSB2"));
    // On Windows an adapter plugged in later as COM16 does not take the network port's number.
    PortMap windows = PortMap::automatic({"COM3"});
    QCOMPARE(windows.addNetworkPort("tcp://10.0.0.20:4001"), 16);
    windows.addNewDevices({"COM3", "COM16"});
    QCOMPARE(windows.device(16), QStringLiteral("tcp://10.0.0.20:4001"));
    QCOMPARE(windows.device(3), QStringLiteral("COM3"));

    KeptNetworkPorts kept;
    kept.keep(16, *NetworkEndpoint::parse("tcp://10.0.0.20:4001"));
    kept.keep(12, *NetworkEndpoint::parse("tcp://10.0.0.21:4001"));
    kept.keep(15, *NetworkEndpoint::parse("tcp://10.0.0.21:4001"));  // moved: kept once
    QCOMPARE(kept.entries(), (QStringList{"COM16=tcp://10.0.0.20:4001", "COM15=tcp://10.0.0.21:4001"}));
    // The next start: --ports gave COM16 to another device, so the kept port moves aside.
    QStringList problems;
    // KeptNetworkPorts() built anew reads what was kept above. COM15 keeps its number. The COM16
    // entry, its number now held by /dev/ttyS0 from --ports, moves to 14, the highest number still
    // free, and no problem is reported.
    PortMap next = PortMap::parse("COM16=/dev/ttyS0", &problems);
    KeptNetworkPorts().mapInto(next, &problems);
    QVERIFY(problems.isEmpty());
    QCOMPARE(next.device(16), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(next.device(15), QStringLiteral("tcp://10.0.0.21:4001"));
    QCOMPARE(next.device(14), QStringLiteral("tcp://10.0.0.20:4001"));
}

// The callback plays the port list: it returns a refusal text, or an empty string to accept. The
// dialog's own checks run first, and a refusal from the callback is shown word for word. Nothing
// is added until both agree, and only then is the dialog accepted.
void NetworkPortTest::dialogRefusesWhatTheListRefuses() {
    QList<NetworkEndpoint> added;
    QString refusal;
    NetworkPortDialog dialog([&](const NetworkEndpoint& e) {
        if (!refusal.isEmpty()) return refusal;
        added << e;
        return QString();
    });
    dialog.show();
    dialog.hostEntry()->setText("10.0.0.20");
    dialog.tryAccept();  // no port
    QCOMPARE(dialog.problem(), network_texts::badEntry("tcp://10.0.0.20:", network_texts::kNoPort));
    QVERIFY(dialog.isVisible());
    dialog.portEntry()->setText("70000");
    dialog.tryAccept();
    QVERIFY(dialog.problem().contains(network_texts::kPortOutOfRange));
    refusal = network_texts::kNoFreeComNumber;
    dialog.portEntry()->setText("4001");
    dialog.tryAccept();
    QCOMPARE(dialog.problem(), network_texts::kNoFreeComNumber);
    QVERIFY(added.isEmpty());
    refusal.clear();
    dialog.tryAccept();
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.front().text(), QStringLiteral("tcp://10.0.0.20:4001"));
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// The "added" column holds the expected text, or empty where the dialog must refuse.
void NetworkPortTest::dialogAddsGatewayWithItsOwnPort_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("added");  // empty: refused
    QTest::newRow("empty: MODBUS TCP's 502") << "" << "modbus-tcp://10.0.0.30:502";
    QTest::newRow("given") << "1502" << "modbus-tcp://10.0.0.30:1502";
    QTest::newRow("out of range") << "70000" << "";
}

// Kind 0 is the device server and kind 1 the gateway. Choosing the gateway puts 502 in the port
// field as a placeholder, and an empty port then yields port 502. A refusal must use the gateway
// wording and reach no callback.
void NetworkPortTest::dialogAddsGatewayWithItsOwnPort() {
    QFETCH(QString, port);
    QFETCH(QString, added);
    QList<NetworkEndpoint> got;
    NetworkPortDialog dialog([&](const NetworkEndpoint& e) {
        got << e;
        return QString();
    });
    dialog.show();
    QCOMPARE(dialog.kindList()->itemText(0), network_texts::kKindDeviceServer);
    QCOMPARE(dialog.kindList()->itemText(1), network_texts::kKindGateway);
    QVERIFY(!dialog.gatewayChosen());
    dialog.kindList()->setCurrentIndex(1);
    QVERIFY(dialog.gatewayChosen());
    QCOMPARE(dialog.portEntry()->placeholderText(), QStringLiteral("502"));
    dialog.hostEntry()->setText("10.0.0.30");
    dialog.portEntry()->setText(port);
    dialog.tryAccept();
    if (added.isEmpty()) {
        QVERIFY(got.isEmpty());
        QVERIFY(dialog.problem().startsWith(QStringLiteral("无效的 MODBUS TCP 网关")));
        return;
    }
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.front().text(), added);
    QVERIFY(got.front().isGateway());
}

// A menu that serves two lines must put the new port into both under the same number, COM16,
// leaving the adapter at COM7. Nothing was open, so the window lists and chooses COM16 without
// opening it. A second add of the same endpoint is refused with its number, and only one entry
// stays kept.
void NetworkPortTest::addedPortIsListedInEveryLineAndKept() {
    QSettings(QStringLiteral("tarveno"), QStringLiteral("ports")).clear();
    NetworkTool tool("/dev/tarveno-no-such-adapter");
    PortSwitch production(com7("/dev/tarveno-no-such-adapter"));
    NetworkPortMenu menu(*tool.window, {&tool.line, &production});
    const auto endpoint = *NetworkEndpoint::parse("tcp://10.0.0.20:4001");
    QCOMPARE(menu.add(endpoint), QString());
    QCOMPARE(tool.line.deviceName(16), endpoint.text());
    QCOMPARE(production.deviceName(16), endpoint.text());
    QCOMPARE(tool.line.deviceName(7), QStringLiteral("/dev/tarveno-no-such-adapter"));
    QComboBox* list = tool.ui().Combo1;
    // Listed and chosen (nothing was open), without a byte to the server: listing only opens
    // and closes.
    QVERIFY(list->findText("COM16") >= 0);
    QCOMPARE(list->currentText(), QStringLiteral("COM16"));
    QCOMPARE(tool.line.commPort(), 16);
    QVERIFY(!tool.line.portOpen());
    QCOMPARE(KeptNetworkPorts().entries(), QStringList{"COM16=tcp://10.0.0.20:4001"});
    QCOMPARE(menu.add(endpoint), network_texts::alreadyListed(endpoint.text(), 16));
    QCOMPARE(KeptNetworkPorts().entries().size(), 1);
    QVERIFY(tool.messages.shown.isEmpty());
}

// A gateway and a device server on the same host and port are two entries, COM16 and COM15, both
// kept. The gateway's entry comes back from the kept ports as a gateway. Choosing COM16 sets the
// gateway baud tooltip on the settings list (Combo2), and choosing COM15 clears it again.
void NetworkPortTest::gatewayPortIsListedKeptAndSaysWhoseBaud() {
    QSettings(QStringLiteral("tarveno"), QStringLiteral("ports")).clear();
    NetworkTool tool("/dev/tarveno-no-such-adapter");
    NetworkPortMenu menu(*tool.window, {&tool.line});
    QVERIFY(tool.ui().Combo2->toolTip().isEmpty());
    const auto gateway = *NetworkEndpoint::parse("modbus-tcp://10.0.0.30");
    const auto server = *NetworkEndpoint::parse("tcp://10.0.0.30:502");
    QCOMPARE(menu.add(gateway), QString());
    QCOMPARE(menu.add(server), QString());  // the same host and port, another kind: another port
    QCOMPARE(tool.line.deviceName(16), QStringLiteral("modbus-tcp://10.0.0.30:502"));
    QCOMPARE(tool.line.deviceName(15), QStringLiteral("tcp://10.0.0.30:502"));
    QCOMPARE(KeptNetworkPorts().entries(),
             (QStringList{"COM16=modbus-tcp://10.0.0.30:502", "COM15=tcp://10.0.0.30:502"}));
    QStringList problems;
    PortMap next;
    KeptNetworkPorts().mapInto(next, &problems);
    QVERIFY(problems.isEmpty());
    QCOMPARE(next.device(16), QStringLiteral("modbus-tcp://10.0.0.30:502"));
    // Chosen, the gateway's port says its baud is the gateway's; a device server's does not.
    tool.ui().Combo1->setEditText("COM16");
    QCOMPARE(tool.ui().Combo2->toolTip(), network_texts::kGatewayBaudTip);
    tool.ui().Combo1->setEditText("COM15");
    QVERIFY(tool.ui().Combo2->toolTip().isEmpty());
    QVERIFY(tool.messages.shown.isEmpty());
}

// The dead entry uses the reserved .invalid domain, so it cannot resolve; the live entry is the
// fake server. The removal menu offers both in ascending number order. A port open on the main
// window's line cannot be removed. Its entry is disabled and marked, and remove() returns false.
void NetworkPortTest::removedPortLeavesEveryLineAndTheKeptPorts() {
    QSettings(QStringLiteral("tarveno"), QStringLiteral("ports")).clear();
    VirtualClock clock;
    FakeDeviceServer server(clock);
    QVERIFY(server.listen());
    NetworkTool tool("/dev/tarveno-no-such-adapter");
    PortSwitch production(com7("/dev/tarveno-no-such-adapter"));
    NetworkPortMenu menu(*tool.window, {&tool.line, &production});
    const auto dead = *NetworkEndpoint::parse("tcp://nosuchhost.invalid:4001");
    const auto live = *NetworkEndpoint::parse(server.name());
    QCOMPARE(menu.add(dead), QString());
    QCOMPARE(menu.add(live), QString());
    QComboBox* list = tool.ui().Combo1;
    QCOMPARE(list->currentText(), QStringLiteral("COM15"));  // the one added last, chosen
    // The context menu offers both, by number and name.
    QMenu* popup = menu.makeMenu();
    auto* removing = popup->findChild<QMenu*>(QStringLiteral("removeNetworkPort"));
    QVERIFY(removing);
    QStringList offered;
    for (QAction* a : removing->actions()) offered << a->text();
    QCOMPARE(offered, (QStringList{network_texts::removeEntry(15, live.text()), network_texts::removeEntry(16, dead.text())}));
    delete popup;

    // Open on the main window's line, COM15 is not taken from under it.
    tool.window->engine().open();
    QVERIFY(tool.runUntil([&] { return server.client != nullptr; }));
    QVERIFY(menu.inUse(15));
    popup = menu.makeMenu();
    removing = popup->findChild<QMenu*>(QStringLiteral("removeNetworkPort"));
    QVERIFY(!removing->actions().at(0)->isEnabled());
    QVERIFY(removing->actions().at(0)->text().endsWith(network_texts::kInUseSuffix));
    delete popup;
    QVERIFY(!menu.remove(15));
    QCOMPARE(tool.line.deviceName(15), live.text());

    // The dead one goes: from every line, the list and what is kept for the next start.
    QVERIFY(menu.remove(16));
    QCOMPARE(tool.line.deviceName(16), QString());
    QCOMPARE(production.deviceName(16), QString());
    QCOMPARE(list->findText(QStringLiteral("COM16")), -1);
    QCOMPARE(KeptNetworkPorts().entries(), QStringList{QStringLiteral("COM15=") + live.text()});
    QCOMPARE(list->currentText(), QStringLiteral("COM15"));  // the open port stays named
    QVERIFY(!menu.remove(16));  // gone already
    // COM7 belongs to an adapter, so remove() refuses it and its device stays mapped.
    QVERIFY(!menu.remove(7));   // an adapter's number: not a network port
    QCOMPARE(tool.line.deviceName(7), QStringLiteral("/dev/tarveno-no-such-adapter"));

    // Closed, COM15 can go too; the list names no port that is gone.
    tool.window->engine().close();
    QVERIFY(menu.remove(15));
    QVERIFY(KeptNetworkPorts().entries().isEmpty());
    QCOMPARE(list->findText(QStringLiteral("COM15")), -1);
    QVERIFY(list->currentText() != QStringLiteral("COM15"));
    QVERIFY(tool.messages.shown.isEmpty());
}

// Each row lists candidates as {number, is network, reach} and the number start_port::choose must
// name (0 for an empty list). Adapters beat network ports, and the highest adapter wins. Among
// network ports, the highest one not known to be dead wins. When all are dead, the highest wins
// anyway.
void NetworkPortTest::portNamedAtStart_data() {
    using start_port::Listed;
    using start_port::Reach;
    QTest::addColumn<std::vector<Listed>>("listed");
    QTest::addColumn<int>("named");
    const Listed adapter1{1, false}, adapter3{3, false};
    const auto net = [](int port, Reach reach) { return Listed{port, true, reach}; };
    QTest::newRow("nothing listed") << std::vector<Listed>{} << 0;
    QTest::newRow("adapters: the highest, as the probe names it") << std::vector<Listed>{adapter1, adapter3} << 3;
    QTest::newRow("an adapter before a network port not yet tried")
        << std::vector<Listed>{adapter1, net(16, Reach::Unknown)} << 1;
    QTest::newRow("an adapter before a network port that answered")
        << std::vector<Listed>{adapter1, net(16, Reach::Reachable)} << 1;
    QTest::newRow("network only, not yet tried: the highest")
        << std::vector<Listed>{net(15, Reach::Unknown), net(16, Reach::Unknown)} << 16;
    QTest::newRow("network only: a reachable one before a dead one above it")
        << std::vector<Listed>{net(15, Reach::Reachable), net(16, Reach::Unreachable)} << 15;
    QTest::newRow("network only: one not yet tried before a dead one")
        << std::vector<Listed>{net(14, Reach::Unknown), net(16, Reach::Unreachable)} << 14;
    QTest::newRow("network only, all dead: the highest still")
        << std::vector<Listed>{net(15, Reach::Unreachable), net(16, Reach::Unreachable)} << 16;
}

void NetworkPortTest::portNamedAtStart() {
    QFETCH(std::vector<start_port::Listed>, listed);
    QFETCH(int, named);
    QCOMPARE(start_port::choose(listed), named);
}

// countTries wraps the real connection attempt so each block can count how many servers were
// tried. Messages are shared by all three blocks and must stay empty to the end.
void NetworkPortTest::deadNetworkPortIsNotNamedAtStart() {
    VirtualClock clock;
    MessageRecorder messages;
    int tried = 0;
    const StartPortChoice::TryServer countTries = [&](const NetworkEndpoint& e, QObject* c, std::function<void(bool)> done) {
        ++tried;
        StartPortChoice::tryByConnecting(e, c, std::move(done));
    };
    {
        // An adapter that opened (a pseudo-terminal as COM1) and the dead server kept as COM16:
        // the adapter, at once, and no server is tried.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        PortMap map;
        map.set(1, QString::fromLocal8Bit(ptsname(master)));
        map.set(16, QStringLiteral("tcp://nosuchhost.invalid:4001"));
        PortSwitch line(map);
        MainWindow window(line, clock, messages);
        // Before StartPortChoice runs, the window shows the start-up probe's pick, the highest
        // number. The choice then moves it to the adapter without trying any server.
        QCOMPARE(window.ui().Combo1->currentText(), QStringLiteral("COM16"));  // the probe's choice
        StartPortChoice choice(window, line, countTries);
        QCOMPARE(window.ui().Combo1->currentText(), QStringLiteral("COM1"));
        QCOMPARE(line.commPort(), 1);
        QCOMPARE(tried, 0);
        ::close(master);
    }
    {
        // Network ports only: the live server's port, once the dead one is known dead.
        FakeDeviceServer server(clock);
        QVERIFY(server.listen());
        PortMap map;
        map.set(15, server.name());
        map.set(16, QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort()));
        PortSwitch line(map);
        MainWindow window(line, clock, messages);
        QCOMPARE(window.ui().Combo1->currentText(), QStringLiteral("COM16"));
        StartPortChoice choice(window, line, countTries);
        // Both servers are tried at once when the choice is built; trying() counts those still
        // outstanding. The refused COM16 is passed over for COM15. The choice only selects, so
        // nothing is opened or sent, and COM16's list entry gets the not-reached tooltip.
        QCOMPARE(tried, 2);
        QVERIFY(QTest::qWaitFor([&] { return choice.trying() == 0; }, 5000));
        QCOMPARE(window.ui().Combo1->currentText(), QStringLiteral("COM15"));
        QCOMPARE(line.commPort(), 15);
        QVERIFY(!line.portOpen());  // tried aside, nothing opened, nothing sent
        QCOMPARE(server.requests, 0);
        const int dead = window.ui().Combo1->findText(QStringLiteral("COM16"));
        QVERIFY(window.ui().Combo1->itemData(dead, Qt::ToolTipRole).toString().endsWith(network_texts::kServerNotReached));
    }
    {
        // The technician chose meanwhile: that choice stands whatever the servers say.
        FakeDeviceServer server(clock);
        QVERIFY(server.listen());
        PortMap map;
        map.set(15, server.name());
        map.set(16, QStringLiteral("tcp://127.0.0.1:%1").arg(closedPort()));
        PortSwitch line(map);
        MainWindow window(line, clock, messages);
        StartPortChoice choice(window, line, countTries);
        QComboBox* list = window.ui().Combo1;
        list->setCurrentIndex(list->findText(QStringLiteral("COM16")));
        // Emitting activated stands in for the user picking from the list. The choice must then
        // leave COM16 selected, even though only COM15's server answers.
        emit list->activated(list->currentIndex());  // as a click on it in the list
        QVERIFY(QTest::qWaitFor([&] { return choice.trying() == 0; }, 5000));
        QCOMPARE(window.ui().Combo1->currentText(), QStringLiteral("COM16"));
    }
    QVERIFY(messages.shown.isEmpty());
}

// QTEST_MAIN builds the application object, which the sockets, widgets and event processing above
// need, and runs every private slot.
QTEST_MAIN(NetworkPortTest)
#include "tst_network_port.moc"
