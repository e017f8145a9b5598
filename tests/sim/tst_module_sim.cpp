// The simulated module on a real pty, spoken to through QSerialPort as the tool does, and on a
// TCP port through QTcpSocket as a network port of the tool would.
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSerialPort>
#include <QSet>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <span>

#include "frames/crc.h"
#include "sim_process.h"

namespace {

// Wraps the received bytes as an unsigned byte span without copying and hands the whole answer,
// check code included, to frames::checkCRC, so any stray byte before or after a frame makes it
// fail.
bool passesCheck(const QByteArray& frame) {
    return frames::checkCRC(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(frame.constData()), frame.size()));
}

// Closes first, so the same port object can be reopened at another baud in the middle of a
// conversation. Then it sets 8 data bits, no parity, one stop bit and no flow control before
// opening for both directions.
bool openAt(QSerialPort& port, const QString& device, int baud) {
    port.close();
    port.setPortName(device);
    port.setBaudRate(baud);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    return port.open(QIODevice::ReadWrite);
}

// abort() drops any earlier connection at once instead of waiting for it to flush, so a reconnect
// starts clean. LowDelayOption turns off Nagle batching so a short frame goes out on its own, and
// the connect is given 3 s.
bool connectTo(QTcpSocket& socket, int port) {
    socket.abort();
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    return socket.waitForConnected(3000);
}

// Sends a request and collects what comes back until the line is quiet for 100 ms;
// an empty result means nothing came within `firstByteMs`. Until `atLeast` bytes have come it
// waits up to 2 s between them: a loaded machine may stall the simulator inside an answer.
QByteArray exchange(QIODevice& port, const QByteArray& request, int firstByteMs,
                    qsizetype atLeast = 0) {
    // Stale bytes left from an earlier step would be read as part of this answer. A serial port
    // drops its buffers through clear(); a socket is drained by reading and discarding what is
    // pending.
    if (auto* serial = qobject_cast<QSerialPort*>(&port))
        serial->clear();
    else
        port.readAll();
    port.write(request);
    port.waitForBytesWritten(1000);
    QByteArray answer;
    // The first wait is `firstByteMs`; after each piece the wait becomes 2000 while fewer than
    // `atLeast` bytes are in, else 100. With atLeast 9, a first piece of 4 bytes allows 2 s more,
    // and a piece bringing it to 9 leaves only 100 ms of quiet before the loop ends.
    for (int wait = firstByteMs; port.waitForReadyRead(wait);) {
        answer += port.readAll();
        wait = answer.size() < atLeast ? 2000 : 100;
    }
    // Bytes that reached the buffer after the last successful wait are picked up here, so the
    // result holds everything received so far.
    return answer + port.readAll();
}

}  // namespace

// Each private slot is one test, and a slot ending in _data supplies the rows its namesake runs
// once per row. Every test starts its own simulator process through SimProcess and checks what
// that process reports after stop().
class TestModuleSim : public QObject {
    Q_OBJECT

private slots:
    void conversation_data();
    void conversation();
    void delaysAnswer();
    void burstsAnswer_data();
    void burstsAnswer();
    void tcpServesOneMasterAtATime();
    void gatewayAnswersEachAduUnderItsOwnIds();
    void noisyChannelsRepeatWithSeed();
    void mapsPorts();
    void linksDeviceUntilExit();
    void rejectsBadOptions_data();
    void rejectsBadOptions();
};

// Each step is "@BAUD" (close the port, open it again at BAUD; over --tcp: reconnect) or
// "REQUEST > ANSWER", where ANSWER is exact hex, hex then "..." (begins so and passes the check
// code), hex then "!" (begins so and fails the check code), hex then "+N" (exactly N more bytes
// follow), "bad" (bytes that fail the check code) or nothing (silence).
// "after" lists final counts and registers the simulator reports at exit: rN of the first
// module, mK.rN of the K-th module in --stations order.
void TestModuleSim::conversation_data() {
    // args go to the simulator, steps are run in order on one port, and after is a space-separated
    // list of name=value checks made once the simulator has stopped.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("after");

    // probe is sent to station 0 and found is the answer station 1 gives to it; many rows below
    // reuse both.
    const QString probe = "00 03 00 04 00 02 84 1B";
    const QString found = "01 03 04 00 01 25 80 B0 C3";

    QTest::newRow("search probe to station 0 answered from station 1")
        << QStringList{} << QStringList{probe + " > " + found} << "requests=1 answers=1";
    QTest::newRow("channels at 9600 8N1")
        << QStringList{} << QStringList{"01 03 00 00 00 04 44 09 > 01 03 08 ..."} << "answers=1";
    // Only the test's side is reopened at 19200 while the simulator stays at 9600, so the bytes
    // come back garbled rather than missing.
    QTest::newRow("no good frame at 19200")
        << QStringList{} << QStringList{"@19200", "01 03 00 00 00 04 44 09 > bad"}
        << "requests=1 answers=0 wrong-baud=1";
    // The first request carries 00 00 in place of its check code and must bring silence; the same
    // request with a good code must then be answered.
    QTest::newRow("bad check code ignored, next request answered")
        << QStringList{}
        << QStringList{"01 03 00 04 00 02 00 00 > ", "01 03 00 04 00 02 85 CA > " + found}
        << "ignored-bad-crc=1 requests=1 answers=1";
    QTest::newRow("another station stays silent")
        << QStringList{} << QStringList{"02 03 00 04 00 02 85 F9 > "}
        << "requests=1 answers=0 other-station=1";
    QTest::newRow("function 4 reads the same registers")
        << QStringList{} << QStringList{"01 04 00 04 00 02 30 0A > 01 04 04 00 01 25 80 B1 74"}
        << "answers=1";
    QTest::newRow("plain storage starts at 0")
        << QStringList{}
        << QStringList{"01 03 00 FA 00 06 E5 F9 > 01 03 0C 00 00 00 00 00 00 00 00 00 00 00 00 93 70"}
        << "";
    // In this row and the ones that follow up to the write rows, the expected answer has the
    // request's function byte plus 0x80 and the two-digit code from the row name as its third
    // byte, for example 01 81 01 for code 01.
    QTest::newRow("01 function 1")
        << QStringList{} << QStringList{"01 01 00 00 00 08 3D CC > 01 81 01 81 90"} << "";
    QTest::newRow("01 function 5")
        << QStringList{} << QStringList{"01 05 00 00 FF 00 8C 3A > 01 85 01 83 50"} << "";
    QTest::newRow("02 read past 255")
        << QStringList{} << QStringList{"01 03 00 FF 00 02 F4 3B > 01 83 02 C0 F1"} << "";
    QTest::newRow("02 write 256") << QStringList{}
                                  << QStringList{"01 06 01 00 00 01 49 F6 > 01 86 02 C3 A1"} << "";
    QTest::newRow("03 read of 0") << QStringList{}
                                  << QStringList{"01 03 00 00 00 00 45 CA > 01 83 03 01 31"} << "";
    QTest::newRow("03 read of 126")
        << QStringList{} << QStringList{"01 03 00 00 00 7E C5 EA > 01 83 03 01 31"} << "";
    QTest::newRow("03 write of no registers")
        << QStringList{} << QStringList{"01 10 00 00 00 00 00 09 50 > 01 90 03 0C 01"} << "";
    QTest::newRow("03 byte count not twice the count")
        << QStringList{} << QStringList{"01 10 00 0A 00 02 02 00 01 67 7E > 01 90 03 0C 01"} << "";
    // A single write sent to station 0 is answered as if from station 1, and the second step reads
    // the register back to show the written value stayed.
    QTest::newRow("single write to station 0 echoed from station 1, kept")
        << QStringList{}
        << QStringList{"00 06 00 14 12 34 C5 68 > 01 06 00 14 12 34 C4 B9",
                       "01 03 00 14 00 01 C4 0E > 01 03 02 12 34 B5 33"}
        << "answers=2";
    QTest::newRow("several written, kept")
        << QStringList{}
        << QStringList{"01 10 00 0A 00 02 04 00 01 25 80 39 20 > 01 10 00 0A 00 02 61 CA",
                       "01 03 00 0A 00 02 E4 09 > 01 03 04 00 01 25 80 B0 C3"}
        << "r10=1 r11=9600";
    QTest::newRow("written channel holds its value")
        << QStringList{}
        << QStringList{"00 06 00 00 FF FF 89 AB > 01 06 00 00 FF FF 88 7A",
                       "01 03 00 00 00 01 84 0A > 01 03 02 FF FF B9 F4"}
        << "r0=65535";
    QTest::newRow("registers 14 and 15 reported at exit")
        << QStringList{}
        << QStringList{"00 10 00 0E 00 02 04 00 2A 00 2B 17 08 > 01 10 00 0E 00 02 20 0B"}
        << "r4=1 r5=9600 r14=42 r15=43";
    // The re-addressing write is answered under the old number 1. After it, station 1 is silent
    // and counted as another station, and station 7 answers with 00 07 where station 1 answered 00
    // 01.
    QTest::newRow("new station answered from the old one, then used")
        << QStringList{}
        << QStringList{"00 06 00 04 00 07 88 18 > 01 06 00 04 00 07 89 C9",
                       "01 03 00 04 00 02 85 CA > ",
                       "07 03 00 04 00 02 85 AC > 07 03 04 00 07 25 80 36 C2"}
        << "r4=7 other-station=1";
    // The write that sets 19200 is answered at 9600. A probe at 9600 then comes back garbled, and
    // after reopening at 19200 the probe is answered with 4B 00 in the baud position.
    QTest::newRow("new baud answered at the old one, then used")
        << QStringList{}
        << QStringList{"00 10 00 04 00 02 04 00 01 4B 00 91 90 > 01 10 00 04 00 02 00 09",
                       probe + " > bad", "@19200", probe + " > 01 03 04 00 01 4B 00 9D 03"}
        << "r5=19200 wrong-baud=1 answers=2";
    // Both the port and the probe's answer use the values given on the command line, so the first
    // step reopens at 19200 before any request.
    QTest::newRow("station and baud from the command line")
        << QStringList{"--station", "5", "--baud", "19200"}
        << QStringList{"@19200", probe + " > 05 03 04 00 05 4B 00 99 02"} << "";
    QTest::newRow("serves again after the port is closed and opened")
        << QStringList{} << QStringList{probe + " > " + found, "@9600", probe + " > " + found}
        << "answers=2";
    QTest::newRow("unpaced") << QStringList{"--no-pacing"} << QStringList{probe + " > " + found}
                             << "answers=1";
    // The drop and corrupt values here are 1, which the "drop above 1" rejection row shows to be
    // the highest value allowed, so the fault hits this single request.
    QTest::newRow("dropped") << QStringList{"--drop", "1"} << QStringList{probe + " > "}
                             << "dropped=1 answers=0";
    QTest::newRow("corrupted check code")
        << QStringList{"--corrupt", "1"} << QStringList{probe + " > 01 03 04 00 01 25 80 4F 3C"}
        << "corrupted=1";
    // The +3 form demands exactly three bytes after the full answer, and the `atLeast` wait keeps
    // exchange() from stopping at the end of the frame.
    QTest::newRow("noise after the answer")
        << QStringList{"--noise", "3"} << QStringList{probe + " > " + found + " +3"} << "noise=1";
    QTest::newRow("split answer still one frame")
        << QStringList{"--split", "3"} << QStringList{probe + " > " + found} << "split=1";
    // The five values land in registers 0, 1, 2, 3 and 6, and -100 is reported as the unsigned
    // 16-bit 65536 - 100 = 65436.
    QTest::newRow("fixed channels fill 0-3 then 6, skipping station and baud")
        << QStringList{"--channels", "250,-100,0,1000,65535"}
        << QStringList{"01 03 00 00 00 07 04 08 > "
                       "01 03 0E 00 FA FF 9C 00 00 03 E8 00 01 25 80 FF FF 3C 26"}
        << "r0=250 r1=65436 r3=1000 r4=1 r5=9600 r6=65535";
    // Two empty items leave registers 0 and 1 unfixed, so 300 goes to register 2 (01 2C).
    QTest::newRow("an empty value keeps the sine, the next one is fixed")
        << QStringList{"--channels", ",,300"}
        << QStringList{"01 03 00 02 00 01 25 CA > 01 03 02 01 2C B8 09"} << "r2=300";
    QTest::newRow("noise leaves station and baud alone")
        << QStringList{"--channel-noise", "50"} << QStringList{probe + " > " + found} << "";
    // The written 100 (00 64) comes back unchanged on two reads even though channel noise is on,
    // and the exit report keeps r0=100.
    QTest::newRow("noise leaves a written channel alone")
        << QStringList{"--channels", "250", "--channel-noise", "50"}
        << QStringList{"00 06 00 00 00 64 89 F0 > 01 06 00 00 00 64 88 21",
                       "01 03 00 00 00 01 84 0A > 01 03 02 00 64 B9 AF",
                       "01 03 00 00 00 01 84 0A > 01 03 02 00 64 B9 AF"}
        << "r0=100";

    // Several modules on one line: channels 0-3 fixed, each module k (from 0) k tenths up.
    const QStringList three = {"--stations", "1,2,5", "--channels", "250,260,270,280"};
    // Request and answer pairs for stations 2 and 5, shared by the rows below that use the
    // three-module arguments.
    const QString read2 = "02 03 00 04 00 02 85 F9";
    const QString read5 = "05 03 00 04 00 02 84 4E";
    const QString found2 = "02 03 04 00 02 25 80 73 C3";
    const QString found5 = "05 03 04 00 05 25 80 B4 C2";
    // The fourth request goes to station 3, which no module has, so it is the one other-station
    // count. m3.r0=252 is 250 raised two tenths for the module at index 2, as 00 FC in its answer
    // shows.
    QTest::newRow("three stations, each with its own registers")
        << three
        << QStringList{"01 03 00 00 00 06 C5 C8 > 01 03 0C 00 FA 01 04 01 0E 01 18 00 01 25 80 97 81",
                       "02 03 00 00 00 06 C5 FB > 02 03 0C 00 FB 01 05 01 0F 01 19 00 02 25 80 00 EC",
                       "05 03 00 00 00 06 C4 4C > 05 03 0C 00 FC 01 06 01 10 01 1A 00 05 25 80 52 6A",
                       "03 03 00 00 00 06 C4 2A > "}
        << "requests=4 answers=3 other-station=1 collided=0 r4=1 m2.r4=2 m3.r4=5 m3.r0=252";
    QTest::newRow("stations as ranges")
        << QStringList{"--stations", "1-2,5"}
        << QStringList{read2 + " > " + found2, read5 + " > " + found5, "03 03 00 04 00 02 84 28 > "}
        << "answers=2 other-station=1";
    QTest::newRow("a lone module from --stations answers station 0 normally")
        << QStringList{"--stations", "4"} << QStringList{probe + " > 04 03 04 00 04 25 80 F5 C2"}
        << "answers=1 collided=0";
    // Station 1 | 2 | 5 = 7 in the first byte; the check codes overlaid too, so it fails.
    QTest::newRow("station 0 on three modules: overlaid answers fail the check code")
        << three << QStringList{probe + " > 07 03 04 00 07 25 80 !"}
        << "requests=1 answers=3 collided=1";
    // The write sets station 9 and 19200 (4B 00) on module 2 only. Station 2 then goes silent,
    // station 9 is garbled at 9600 while stations 1 and 5 still answer, and after reopening at
    // 19200 station 9 answers while station 1 is garbled.
    QTest::newRow("re-addressing station 2 moves only module 2")
        << three
        << QStringList{"02 10 00 04 00 02 04 00 09 4B 00 1B EA > 02 10 00 04 00 02 00 3A",
                       read2 + " > ",
                       "09 03 00 04 00 02 84 82 > bad",
                       "01 03 00 04 00 02 85 CA > " + found,
                       read5 + " > " + found5,
                       "@19200",
                       "09 03 00 04 00 02 84 82 > 09 03 04 00 09 4B 00 95 01",
                       "01 03 00 04 00 02 85 CA > bad"}
        << "r4=1 r5=9600 m2.r4=9 m2.r5=19200 m3.r4=5 m3.r5=9600 collided=0";
    // The echo comes back at 9600 before the new baud takes effect. The next read of station 5 at
    // 9600 is garbled while station 2 still answers normally.
    QTest::newRow("function 6 to station 5's baud moves only module 3")
        << three
        << QStringList{"05 06 00 05 4B 00 AE BF > 05 06 00 05 4B 00 AE BF", read5 + " > bad",
                       read2 + " > " + found2}
        << "r5=9600 m2.r5=9600 m3.r5=19200 m3.r4=5 wrong-baud=1";
    // Identical answers from one station still collide: real modules never run in step.
    QTest::newRow("station 0 write moves every module")
        << three
        << QStringList{"00 06 00 04 00 07 88 18 > 07 06 00 04 00 07 !",
                       "07 03 00 04 00 01 C5 AD > 07 03 02 00 07 !"}
        << "r4=7 m2.r4=7 m3.r4=7 collided=2";
    // With --corrupt 1, the check code in station 2's answer is the only part that differs from
    // found2.
    QTest::newRow("faults touch every module: corrupted")
        << QStringList{"--stations", "1,2", "--corrupt", "1"}
        << QStringList{read2 + " > 02 03 04 00 02 25 80 8C 3C"} << "corrupted=1";
    // A broadcast probe is dropped once for each module, giving dropped=2. Since no answer is
    // sent, nothing collides and no station counts as another.
    QTest::newRow("faults touch every module: all dropped at station 0")
        << QStringList{"--stations", "1,2", "--drop", "1"} << QStringList{probe + " > "}
        << "dropped=2 answers=0 collided=0 other-station=0";

    // Raw RTU frames over TCP, as through a serial device server.
    const QStringList tcp = {"--tcp", "0"};
    // With --tcp 0 the frames are the same RTU bytes as on the pty, and the row checks that one
    // connection was counted.
    QTest::newRow("tcp: search probe answered")
        << tcp << QStringList{probe + " > " + found} << "connections=1 answers=1";
    QTest::newRow("tcp: three stations and station 0")
        << tcp + QStringList{"--stations", "1,2,5"}
        << QStringList{read2 + " > " + found2, read5 + " > " + found5,
                       probe + " > 07 03 04 00 07 25 80 !"}
        << "answers=5 collided=1";
    // The master side keeps its link after the baud write, yet the next probe is answered with the
    // new baud value and nothing is counted as a wrong baud.
    QTest::newRow("tcp: a new baud needs no change at the master")
        << tcp
        << QStringList{"00 10 00 04 00 02 04 00 01 4B 00 91 90 > 01 10 00 04 00 02 00 09",
                       probe + " > 01 03 04 00 01 4B 00 9D 03"}
        << "r5=19200 wrong-baud=0";
    // Here "@9600" means disconnect and connect again; the baud is ignored. The counts expect both
    // connections accepted and none refused.
    QTest::newRow("tcp: serves again after the master reconnects")
        << tcp << QStringList{probe + " > " + found, "@9600", probe + " > " + found}
        << "connections=2 refused=0 answers=2";
    QTest::newRow("tcp: split and noise")
        << tcp + QStringList{"--split", "3", "--noise", "2"}
        << QStringList{probe + " > " + found + " +2"} << "split=1 noise=1";
}

// Runs one row: it starts the simulator, opens a pty at 9600 or connects over TCP, plays the steps
// in order, stops the simulator, and then checks each after item against its exit report.
void TestModuleSim::conversation() {
    QFETCH(QStringList, args);
    QFETCH(QStringList, steps);
    QFETCH(QString, after);

    SimProcess sim;
    QVERIFY2(sim.start(args), qPrintable(sim.output()));
    QSerialPort serial;
    QTcpSocket socket;
    const bool overTcp = args.contains("--tcp");
    // Both transports are constructed and only one is used, so `port` and the `reopen` lambda can
    // treat them the same. Over TCP the baud argument is ignored.
    QIODevice& port = overTcp ? static_cast<QIODevice&>(socket) : serial;
    const auto reopen = [&](int baud) {
        return overTcp ? connectTo(socket, sim.tcpPort()) : openAt(serial, sim.device(), baud);
    };
    QVERIFY2(reopen(9600), qPrintable(port.errorString()));

    for (const QString& step : steps) {
        if (step.startsWith('@')) {
            // The old connection is closed in an orderly way before connectTo aborts whatever is
            // left, so the simulator sees the master leave before it is reached again.
            if (overTcp) socket.disconnectFromHost();
            QVERIFY2(reopen(step.mid(1).toInt()), qPrintable(port.errorString()));
            continue;
        }
        // Everything after the first '>' is the expected answer, and everything before it is the
        // request in hex.
        const QString expected = step.section('>', 1).trimmed();
        // The fewest bytes the expected answer has: hex given, plus the check code after a
        // prefix, plus the +N behind.
        const qsizetype plusAt = expected.indexOf('+');
        const bool prefix = expected.endsWith("!") || expected.endsWith("...");
        const qsizetype atLeast =
            expected == "bad" ? 1
            : plusAt >= 0     ? QByteArray::fromHex(expected.left(plusAt).toLatin1()).size() +
                                expected.mid(plusAt + 1).toInt()
                          : QByteArray::fromHex(expected.toLatin1()).size() + (prefix ? 2 : 0);
        // Silence is awaited for 300 ms; an answer may take longer on a loaded machine.
        const QByteArray answer =
            exchange(port, QByteArray::fromHex(step.section('>', 0, 0).toLatin1()),
                     expected.isEmpty() ? 300 : 2000, atLeast);
        // The spaced, upper-case hex goes into each failure message next to the step, so a
        // mismatch can be compared with the row by eye.
        const QByteArray got = answer.toHex(' ').toUpper();
        const QByteArray context = (step + "  got: " + got).toLatin1();
        // "bad" needs at least one byte back, and the bytes received must fail the check code; an
        // empty reply would mean silence, which is a different outcome.
        if (expected == "bad") {
            QVERIFY2(!answer.isEmpty() && !passesCheck(answer), context);
        } else if (expected.endsWith("!")) {
            QVERIFY2(answer.startsWith(QByteArray::fromHex(expected.chopped(1).toLatin1())),
                     context);
            QVERIFY2(!passesCheck(answer), context);
        } else if (expected.endsWith("...")) {
            QVERIFY2(answer.startsWith(QByteArray::fromHex(expected.chopped(3).toLatin1())),
                     context);
            QVERIFY2(passesCheck(answer), context);
        } else if (const int plus = expected.indexOf('+'); plus >= 0) {
            const QByteArray head = QByteArray::fromHex(expected.left(plus).toLatin1());
            QVERIFY2(answer.startsWith(head), context);
            QVERIFY2(answer.size() == head.size() + expected.mid(plus + 1).toInt(), context);
        } else {
            QVERIFY2(answer == QByteArray::fromHex(expected.toLatin1()), context);
        }
    }
    // The port is closed before the simulator is stopped, so the test side lets go of the pty or
    // socket first.
    port.close();

    // stop() must succeed before counts and registers are read, since those come from what the
    // simulator reports at exit.
    QVERIFY2(sim.stop(), qPrintable(sim.output()));
    // "m2.r4" reads register 4 of module 2, and "r10" reads register 10 of module 1. Names that do
    // not match, such as "answers", are looked up as counters.
    static const QRegularExpression registerName("^(?:m(\\d+)\\.)?r(\\d+)$");
    for (const QString& item : after.split(' ', Qt::SkipEmptyParts)) {
        const QString name = item.section('=', 0, 0);
        const int value = item.section('=', 1).toInt();
        const auto reg = registerName.match(name);
        const int module = reg.captured(1).isEmpty() ? 1 : reg.captured(1).toInt();
        // A register missing from the report reads as -1, which never equals the expected values
        // in the rows above.
        const int reported = reg.hasMatch()
                                 ? sim.registers(module).value(reg.captured(2).toInt(), -1)
                                 : sim.count(name);
        QVERIFY2(reported == value, qPrintable(item + "  reported: " + QString::number(reported) +
                                               "\n" + sim.output()));
    }
}

// --delay 300 must hold back the first byte of the answer by at least 300 ms after the request,
// and the simulator must count one delayed answer.
void TestModuleSim::delaysAnswer() {
    SimProcess sim;
    QVERIFY2(sim.start({"--delay", "300"}), qPrintable(sim.output()));
    QSerialPort port;
    QVERIFY(openAt(port, sim.device(), 9600));
    QElapsedTimer timer;
    // The timer starts before the write, so the time measured includes sending the request as well
    // as the wait.
    timer.start();
    port.write(QByteArray::fromHex("00 03 00 04 00 02 84 1B"));
    port.waitForBytesWritten(1000);
    QVERIFY(port.waitForReadyRead(1000));
    // Undelayed, the first byte comes within a few milliseconds.
    QVERIFY2(timer.elapsed() >= 300, qPrintable(QString::number(timer.elapsed())));
    port.close();
    QVERIFY2(sim.stop(), qPrintable(sim.output()));
    QCOMPARE(sim.count("delayed"), 1);
}

// Rows run the same test on the pty and over TCP.
void TestModuleSim::burstsAnswer_data() {
    QTest::addColumn<bool>("overTcp");
    QTest::newRow("pty, as from a USB adapter") << false;
    QTest::newRow("tcp, in segments as from a device server") << true;
}

// 14 registers at 9600 baud take 34 ms on the line; held for a 16 ms latency timer they come
// in a few pieces at 16 ms steps. Loose bounds: the machine may be busy.
void TestModuleSim::burstsAnswer() {
    // --burst 16 makes the simulator hold the answer and let it out in pieces. The test records
    // when each piece arrives, relative to the end of the write.
    QFETCH(bool, overTcp);
    SimProcess sim;
    QVERIFY2(sim.start(overTcp ? QStringList{"--burst", "16", "--tcp", "0"}
                               : QStringList{"--burst", "16"}),
             qPrintable(sim.output()));
    QSerialPort serial;
    QTcpSocket socket;
    QIODevice& port = overTcp ? static_cast<QIODevice&>(socket) : serial;
    QVERIFY(overTcp ? connectTo(socket, sim.tcpPort()) : openAt(serial, sim.device(), 9600));
    // Reads 14 registers (0x0E) starting at register 0 of station 1, which gives the 34 ms answer
    // from the comment above.
    port.write(QByteArray::fromHex("01 03 00 00 00 0E C4 0E"));
    port.waitForBytesWritten(1000);
    QElapsedTimer timer;
    timer.start();
    QByteArray answer;
    QList<qint64> arrivals;
    QString seen;  // "bytes@ms ...", for failure messages
    // The first piece may take up to 2 s, and the answer counts as complete after 100 ms with
    // nothing new.
    for (int wait = 2000; port.waitForReadyRead(wait); wait = 100) {
        const QByteArray piece = port.readAll();
        answer += piece;
        arrivals << timer.elapsed();
        seen += QString("%1@%2 ").arg(piece.size()).arg(arrivals.last());
    }
    port.close();
    // Two or more reads show the answer was not delivered in one piece.
    QVERIFY2(arrivals.size() >= 2, qPrintable(seen));
    // Over TCP only the count of pieces: a loaded machine may wake the reader late for one
    // segment and on time for the next.
    for (int i = 1; i < arrivals.size() && !overTcp; ++i)
        QVERIFY2(arrivals[i] - arrivals[i - 1] >= 8, qPrintable(seen));
    // 33 bytes are station, function and byte count (3), plus 14 registers of 2 bytes (28, 0x1C),
    // plus 2 check code bytes.
    QVERIFY2(answer.size() == 33 && answer.startsWith(QByteArray::fromHex("01 03 1C")) &&
                 passesCheck(answer),
             qPrintable(seen));
    QVERIFY2(sim.stop(), qPrintable(sim.output()));
    QCOMPARE(sim.count("burst"), 1);
}

// A device server serves one master: a second connection is closed at once and its request
// goes unanswered, while the first keeps being served; once it leaves, the next one is served.
void TestModuleSim::tcpServesOneMasterAtATime() {
    // probe and found are the same bytes the conversation rows use, here as raw bytes.
    const QByteArray probe = QByteArray::fromHex("00 03 00 04 00 02 84 1B");
    const QByteArray found = QByteArray::fromHex("01 03 04 00 01 25 80 B0 C3");
    SimProcess sim;
    QVERIFY2(sim.start({"--tcp", "0"}), qPrintable(sim.output()));
    QVERIFY2(sim.device() == QString("tcp://127.0.0.1:%1").arg(sim.tcpPort()) && sim.tcpPort() > 0,
             qPrintable(sim.output()));
    QTcpSocket first, second, next;
    QVERIFY(connectTo(first, sim.tcpPort()));
    QCOMPARE(exchange(first, probe, 2000), found);

    // The kernel completes the handshake; the simulator then closes the connection.
    QVERIFY(connectTo(second, sim.tcpPort()));
    second.write(probe);
    // qWaitFor keeps the event loop running, so the socket can notice the close within 3 s.
    QVERIFY(
        QTest::qWaitFor([&] { return second.state() == QAbstractSocket::UnconnectedState; }, 3000));
    QVERIFY(second.readAll().isEmpty());

    // The first master is still served after the refused connection, and next is served only after
    // first has left.
    QCOMPARE(exchange(first, probe, 2000), found);
    first.disconnectFromHost();
    QVERIFY(connectTo(next, sim.tcpPort()));
    QCOMPARE(exchange(next, probe, 2000), found);
    next.disconnectFromHost();

    QVERIFY2(sim.stop(), qPrintable(sim.output()));
    // Connections and requests count only first and next, three requests between them; the probe
    // sent on the refused connection is not among the requests.
    QCOMPARE(sim.count("connections"), 2);
    QCOMPARE(sim.count("refused"), 1);
    QCOMPARE(sim.count("requests"), 3);
}

// As a MODBUS TCP gateway: three ADUs in one write, each answered under its own transaction and
// unit id, the answers cut in pieces (--split) that the master puts together by their length. Unit 0
// is a broadcast that moves both modules and is answered by nobody; a unit nobody has gets 0B.
void TestModuleSim::gatewayAnswersEachAduUnderItsOwnIds() {
    // --split 3 cuts every answer into pieces, and --no-pacing drops the pacing that the "unpaced"
    // row also turns off.
    SimProcess sim;
    QVERIFY2(sim.start({"--mbap", "0", "--stations", "1,2", "--no-pacing", "--split", "3"}), qPrintable(sim.output()));
    QCOMPARE(sim.device(), QString("modbus-tcp://127.0.0.1:%1").arg(sim.tcpPort()));
    QTcpSocket master;
    QVERIFY(connectTo(master, sim.tcpPort()));
    // Each ADU is transaction id, protocol id 0, a length of 6 (unit, function and four data
    // bytes), then the unit and PDU. All three go out in a single write.
    const QByteArray requests = QByteArray::fromHex(
        "0001 0000 0006 00 06 000E 0005"   // unit 0: register 14 = 5, everywhere
        "0002 0000 0006 02 03 000E 0001"   // unit 2: read register 14
        "0003 0000 0006 07 03 0000 0001");  // unit 7: nobody
    // The broadcast with transaction 1 gets no answer. Transaction 2 has length 5 (unit, function,
    // byte count, one register), and transaction 3 has length 3 with 0x83 and 0B.
    const QByteArray expected = QByteArray::fromHex(
        "0002 0000 0005 02 03 02 0005"
        "0003 0000 0003 07 83 0B");
    // Passing the full expected size keeps exchange() waiting up to 2 s between split pieces
    // instead of stopping after 100 ms of quiet.
    QCOMPARE(exchange(master, requests, 2000, expected.size()), expected);
    QVERIFY2(sim.stop(), qPrintable(sim.output()));
    QCOMPARE(sim.count("requests"), 3);
    QCOMPARE(sim.count("broadcasts"), 1);
    QCOMPARE(sim.count("gateway"), 1);
    // The two answers are each split once; the broadcast sends nothing to split.
    QCOMPARE(sim.count("split"), 2);
    // The broadcast reached both modules even though nobody answered it.
    QCOMPARE(sim.registers(1)[14], 5);
    QCOMPARE(sim.registers(2)[14], 5);
}

// Channels 1 and 14 fixed at 25.0 and -10.0 with noise of ±0.3: every read within the band, not
// all alike, and the same seed gives the same readings again.
void TestModuleSim::noisyChannelsRepeatWithSeed() {
    // A failing QVERIFY inside the lambda only returns from the lambda, so each call below checks
    // currentTestFailed() before going on.
    const auto readings = [](const QString& seed, QList<int>* values) {
        SimProcess sim;
        // Twelve items fill registers 0-3 and then 6 upward, skipping 4 and 5, so item 12 lands in
        // register 13. A noise of 3 is ±0.3 in the tenths these values use.
        QVERIFY2(sim.start({"--channels", "250,,,,,,,,,,,-100", "--channel-noise", "3", "--seed",
                            seed, "--no-pacing"}),
                 qPrintable(sim.output()));
        QSerialPort port;
        QVERIFY(openAt(port, sim.device(), 9600));
        for (int i = 0; i < 20; ++i) {
            const QByteArray answer =
                exchange(port, QByteArray::fromHex("01 03 00 00 00 0E C4 0E"), 2000);
            // Each answer must be 33 bytes: a 3-byte header, 14 registers of 2 bytes and 2 check
            // code bytes.
            QVERIFY2(answer.size() == 33 && passesCheck(answer), answer.toHex(' ').constData());
            const auto reg = [&](int r) {
                // Register r sits big-endian at byte 3 + 2r after station, function and byte
                // count, and is read as signed so -100 comes back negative.
                return qint16((quint8(answer[3 + 2 * r]) << 8) | quint8(answer[4 + 2 * r]));
            };
            QCOMPARE(reg(4), 1);
            QCOMPARE(reg(5), 9600);
            // The band is the fixed value plus or minus the noise of 3: 247 to 253 for register 0
            // and -103 to -97 for register 13.
            QVERIFY2(qAbs(reg(0) - 250) <= 3 && qAbs(reg(13) + 100) <= 3,
                     answer.toHex(' ').constData());
            *values << reg(0) << reg(13);
        }
        port.close();
        QVERIFY2(sim.stop(), qPrintable(sim.output()));
        // What the module holds, reported at exit, has no noise.
        QCOMPARE(sim.registers().value(0), 250);
        QCOMPARE(sim.registers().value(13), 65436);
    };
    QList<int> first, again, other;
    readings("7", &first);
    if (QTest::currentTestFailed()) return;
    // More than two distinct values among the 40 readings shows the noise is really applied.
    QVERIFY(QSet<int>(first.begin(), first.end()).size() > 2);
    readings("7", &again);
    if (QTest::currentTestFailed()) return;
    // With the same seed the whole sequence repeats exactly, in the same order.
    QCOMPARE(again, first);
    readings("8", &other);
    if (QTest::currentTestFailed()) return;
    // Seed 8 must give a sequence different from seed 7's.
    QVERIFY(other != first);
}

// mapPorts writes TARVENO_PORTS as comma-separated COMn=device pairs in the order given, without
// sorting by number.
void TestModuleSim::mapsPorts() {
    SimProcess::mapPorts({{3, "/dev/pts/7"}, {1, "/dev/pts/9"}});
    QCOMPARE(qgetenv("TARVENO_PORTS"), QByteArray("COM3=/dev/pts/7,COM1=/dev/pts/9"));
    // The variable is removed so it does not carry over into later tests in this process.
    qunsetenv("TARVENO_PORTS");
}

// --link makes a symbolic link to the pty. The port must answer through the link, and the link
// must be gone once the simulator has exited.
void TestModuleSim::linksDeviceUntilExit() {
    QTemporaryDir dir;
    const QString link = dir.filePath("com3");
    SimProcess sim;
    QVERIFY2(sim.start({"--link", link}), qPrintable(sim.output()));
    // symLinkTarget() resolves the link, so it has to match the pty device the simulator reports.
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.device());
    QSerialPort port;
    QVERIFY(openAt(port, link, 9600));
    QCOMPARE(exchange(port, QByteArray::fromHex("00 03 00 04 00 02 84 1B"), 2000),
             QByteArray::fromHex("01 03 04 00 01 25 80 B0 C3"));
    port.close();
    QVERIFY2(sim.stop(), qPrintable(sim.output()));
    // QDir::System lists a dangling link too, which QFileInfo::exists() would not see.
    QVERIFY(QDir(dir.path()).entryList(QDir::System | QDir::NoDotAndDotDot).isEmpty());
}

// Bad options: a message on stderr and exit code 2, before any pty is made.
void TestModuleSim::rejectsBadOptions_data() {
    // Each row is one argument list the simulator must reject.
    QTest::addColumn<QStringList>("args");
    QTest::newRow("station 0") << QStringList{"--station", "0"};
    QTest::newRow("station 248") << QStringList{"--station", "248"};
    QTest::newRow("baud 115200 does not fit a register") << QStringList{"--baud", "115200"};
    QTest::newRow("baud 9601") << QStringList{"--baud", "9601"};
    QTest::newRow("drop above 1") << QStringList{"--drop", "1.5"};
    QTest::newRow("corrupt not a number") << QStringList{"--corrupt", "x"};
    QTest::newRow("split 0") << QStringList{"--split", "0"};
    QTest::newRow("negative delay") << QStringList{"--delay", "-1"};
    QTest::newRow("burst above 1000") << QStringList{"--burst", "1001"};
    QTest::newRow("seed without value") << QStringList{"--seed"};
    QTest::newRow("unknown option") << QStringList{"--frobnicate", "1"};
    // Some rows reject options only because of the company they keep, such as a device with a
    // link, or tcp or mbap with a device or link.
    QTest::newRow("device and link") << QStringList{"--device", "/dev/null", "--link", "/tmp/x"};
    QTest::newRow("channel value not a number") << QStringList{"--channels", "250,x"};
    QTest::newRow("channel value beyond 16 bits") << QStringList{"--channels", "65536"};
    QTest::newRow("channel value below -32768") << QStringList{"--channels", "-32769"};
    QTest::newRow("13 channel values")
        << QStringList{"--channels", "1,2,3,4,5,6,7,8,9,10,11,12,13"};
    QTest::newRow("no channel value at all") << QStringList{"--channels", ",,"};
    QTest::newRow("channel noise negative") << QStringList{"--channel-noise", "-1"};
    QTest::newRow("channel noise above 10000") << QStringList{"--channel-noise", "10001"};
    QTest::newRow("station list with 0") << QStringList{"--stations", "0,1"};
    QTest::newRow("station list with 248") << QStringList{"--stations", "1,248"};
    QTest::newRow("station range backwards") << QStringList{"--stations", "5-2"};
    QTest::newRow("station list with an empty item") << QStringList{"--stations", "1,,2"};
    QTest::newRow("station list not numbers") << QStringList{"--stations", "a-b"};
    QTest::newRow("station and stations") << QStringList{"--station", "1", "--stations", "2"};
    QTest::newRow("tcp port above 65535") << QStringList{"--tcp", "65536"};
    QTest::newRow("tcp without a port") << QStringList{"--tcp", "127.0.0.1:"};
    QTest::newRow("tcp with an empty host") << QStringList{"--tcp", ":502"};
    // An IPv6 host such as ::1 must be bracketed so its colons are not read as the port separator.
    QTest::newRow("tcp IPv6 host without brackets") << QStringList{"--tcp", "::1:502"};
    QTest::newRow("tcp and device") << QStringList{"--tcp", "0", "--device", "/dev/null"};
    QTest::newRow("tcp and link") << QStringList{"--tcp", "0", "--link", "/tmp/x"};
    QTest::newRow("mbap and tcp") << QStringList{"--mbap", "0", "--tcp", "0"};
    QTest::newRow("mbap and device") << QStringList{"--mbap", "0", "--device", "/dev/null"};
    QTest::newRow("mbap port above 65535") << QStringList{"--mbap", "65536"};
    QTest::newRow("mbap with an echo") << QStringList{"--mbap", "0", "--echo"};
    QTest::newRow("mbap with noise") << QStringList{"--mbap", "0", "--noise", "2"};
    QTest::newRow("mbap with a burst") << QStringList{"--mbap", "0", "--burst", "16"};
}

// The simulator is run directly through QProcess rather than SimProcess, since it is expected to
// exit without starting up.
void TestModuleSim::rejectsBadOptions() {
    QFETCH(QStringList, args);
    QProcess process;
    // TARVENO_SIM_PATH is a build-time macro naming the simulator binary.
    process.start(QStringLiteral(TARVENO_SIM_PATH), args);
    QVERIFY(process.waitForFinished(3000));
    // NormalExit rules out a crash before the exit code is compared with 2.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    // Nothing on stdout and a message on stderr, as the comment above the rows requires.
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(!process.readAllStandardError().isEmpty());
}

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which serial ports, sockets and
// processes need without any GUI.
QTEST_GUILESS_MAIN(TestModuleSim)
#include "tst_module_sim.moc"
