// The line engine alone on the fake serial control and the virtual clock, driven by operations
// decoded from the input: byte chunks, time passing, requests, entries, port failures. No
// window: a client plays the entries and checks what the engine tells it. Each operation is
// one byte (taken modulo 15) followed by its arguments.
#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>

#include "engine/line_engine.h"
#include "fake_module.h"
#include "fake_serial.h"
#include "frames/crc.h"
#include "fuzz_check.h"
#include "virtual_clock.h"

namespace {

constexpr qint64 kVirtualTimeLimitMs = 30'000;
// Longer than any wait for the end of a frame.
constexpr qint64 kLongestFrameWaitMs = 100;

bool passesCheck(const QByteArray& f) {
    return f.size() >= 3 && frames::checkCRC({reinterpret_cast<const std::uint8_t*>(f.constData()),
                                              static_cast<std::size_t>(f.size())});
}

bool isChannelText(const QString& text) {
    static const QRegularExpression tenths(QStringLiteral("^-?[0-9]+\\.[0-9]$"));
    const double v = text.toDouble();
    return tenths.match(text).hasMatch() && v >= -3276.8 && v <= 3276.7;
}

class FuzzClient final : public LineClient, public LineObserver {
public:
    frames::Entries now{"1", "3", "0", "4", ""};
    QString interval = QStringLiteral("100"), port = QStringLiteral("COM3"), baud = QStringLiteral("9600");
    QString moduleStation = QStringLiteral("1"), moduleBaud = QStringLiteral("9600");
    bool polling = false;
    LineEngine* engine = nullptr;
    int notices = 0;
    int framesCompleted = 0;  // good or bad, as the line events report them
    int timeouts = 0;

    frames::Entries entries() override { return now; }
    QString pollIntervalText() override { return interval; }
    QString portText() override { return port; }
    QString baudText() override { return baud; }
    QStringList baudList() override { return {"4800", "9600", "19200", "38400", "57600"}; }
    QString moduleStationText() override { return moduleStation; }
    QString moduleBaudText() override { return moduleBaud; }
    bool moduleEntriesBeingEdited() override { return false; }
    bool typingInPollEntries() override { return false; }
    bool pollingWanted() override { return polling; }
    bool isEnabled(Control) override { return true; }
    void setPolling(bool on) override {
        if (polling == on) return;
        polling = on;
        engine->pollingChanged();
    }
    void setPollIntervalText(const QString& t) override { interval = t; }
    void setStationEntry(const QString& t) override { now.station = t.toStdString(); }
    void setFunctionEntry(const QString& t) override { now.function = t.toStdString(); }
    void setAddressEntry(const QString& t) override { now.address = t.toStdString(); }
    void setCountEntry(const QString& t) override { now.count = t.toStdString(); }
    void setDataEntry(const QString& t) override { now.data = t.toStdString(); }
    void setModuleStation(const QString& t) override { moduleStation = t; }
    void showModuleStationWritten(const QString& t) override { moduleStation = t; }
    void setModuleBaud(const QString& t) override { moduleBaud = t; }
    void setPortText(const QString& t) override { port = t; }
    void setBaudText(const QString& t) override { baud = t; }
    void setEnabled(Control, bool) override {}
    void clearPortList() override { ports.clear(); }
    void addPort(const QString& name, const QString&) override { ports << name; }
    bool portListed(const QString& name) override { return ports.contains(name); }
    int portCount() override { return static_cast<int>(ports.size()); }
    void setPortListTip(const QString&) override {}
    void showRequest(const QString& hex) override { FUZZ_CHECK(passesCheck(QByteArray::fromHex(hex.toLatin1()))); }
    void showAnswer(const QString& hex) override { FUZZ_CHECK(passesCheck(QByteArray::fromHex(hex.toLatin1()))); }
    void showTimeouts(int count) override { FUZZ_CHECK(count >= 0 && count <= 5); }
    void flipActivityLamp() override {}
    void showPortLamp(PortLamp) override {}
    void showPortStatus(const QString&) override {}
    void showChannel(int index, const QString& text, bool) override {
        FUZZ_CHECK(index >= 0 && index < 14 && isChannelText(text));
    }
    void notice(Notice, const QString& text, bool) override {
        FUZZ_CHECK(!text.isEmpty());
        ++notices;
    }
    void withdrawNotice(const QString&) override {}

    void lineEvent(const LineEvent& e) override {
        if (e.kind == LineEvent::Kind::Timeout) ++timeouts;
        else if (e.kind != LineEvent::Kind::Sent) ++framesCompleted;
    }

    QStringList ports;
};

struct Session {
    Session() {
        serial.present = {3};
        client.engine = &engine;
        engine.events().addObserver(&client);
        engine.probePorts();
        engine.serve();
        module.attach(serial);
        engine.open();
    }

    // A good frame that arrives alone on a quiet line ends as one completed frame, never lost.
    void receiveGoodFrame(const QByteArray& frame) {
        const bool alone = engine.receivePath().count() == 0;
        serial.receive(frame);
        if (!alone || !serial.portOpen() || frame.size() < 3) return;
        watchedFrames = client.framesCompleted;
        watchedAt = clock.now();
        watching = true;
        watchedData = dataEvents;
    }

    void checkInvariants() {
        const RequestState& state = engine.state();
        FUZZ_CHECK(state.RxHex.isEmpty() && state.RxHexSpaced.isEmpty());
        FUZZ_CHECK(state.TimeoutCount >= 0 && state.TimeoutCount <= 5);
        if (state.PendingReq != Pending::None) FUZZ_CHECK(engine.timers().Timer4->isActive());
        // Bounded memory: the receive buffer never holds more than a frame.
        FUZZ_CHECK(engine.receivePath().count() <= ReceivePath::kBufferSize);
        if (watching && dataEvents == watchedData && clock.now() - watchedAt >= kLongestFrameWaitMs) {
            FUZZ_CHECK(client.framesCompleted > watchedFrames);
            watching = false;
        } else if (watching && dataEvents != watchedData + 1) {
            watching = false;  // other bytes joined it
        }
        for (; checkedFrames < serial.sent.size(); ++checkedFrames) {
            const QByteArray& f = serial.sent[checkedFrames].frame;
            FUZZ_CHECK(passesCheck(f));
            const int words = f.size() >= 9 ? quint8(f[5]) : -1;
            FUZZ_CHECK(f.size() == 8 || (words <= 8 && f.size() == 9 + 2 * words && quint8(f[6]) == 2 * words));
        }
    }

    VirtualClock clock;
    FakeSerial serial{clock};
    FuzzClient client;
    LineEngine engine{serial, clock, client};
    FakeModule module;
    qsizetype checkedFrames = 0;
    int dataEvents = 0;
    bool watching = false;
    int watchedFrames = 0;
    int watchedData = 0;
    qint64 watchedAt = 0;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool atEnd() const { return m_pos >= m_size; }
    int byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    int word() { return byte() * 256 + byte(); }
    QByteArray bytes(int n) {
        const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), m_size - std::min(m_pos, m_size));
        QByteArray b(reinterpret_cast<const char*>(m_data + m_pos), static_cast<qsizetype>(take));
        m_pos += take;
        return b;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

std::string text(Reader& in) { return in.bytes(in.byte() % 12).toStdString(); }

void run(Reader& in) {
    Session s;
    QObject::connect(&s.serial, &SerialControl::onComm, [&s] {
        if (s.serial.commEvent() == SerialControl::DataReceived) ++s.dataEvents;
    });
    while (!in.atEnd() && s.clock.now() < kVirtualTimeLimitMs) {
        switch (in.byte() % 15) {
            case 0: s.serial.receive(in.bytes(in.byte())); break;
            case 1: s.receiveGoodFrame(withCrc(in.bytes(in.byte() % 41))); break;
            case 2: {  // a read answer of N registers, N possibly out of range
                const int n = in.byte() % 17;
                QByteArray body;
                body.append(char(in.byte()));
                body.append(char(in.byte()));
                body.append(char(2 * n));
                body.append(in.bytes(2 * n));
                s.receiveGoodFrame(withCrc(body));
                break;
            }
            case 3: s.clock.advance(in.byte() % 16); break;
            case 4: s.clock.advance(in.word() % 2501); break;
            case 5: s.engine.read(); break;
            case 6: s.engine.writeData(); break;
            case 7: s.engine.writeParameters(); break;
            case 8: s.client.setPolling(!s.client.polling); break;
            case 9: s.engine.search(); break;
            case 10:
                switch (in.byte() % 8) {
                    case 0: s.client.now.station = text(in); break;
                    case 1: s.client.now.function = text(in); break;
                    case 2: s.client.now.address = text(in); break;
                    case 3: s.client.now.count = text(in); break;
                    case 4: s.client.now.data = text(in); break;
                    case 5: s.client.interval = QString::fromStdString(text(in)); break;
                    case 6: s.client.moduleStation = QString::fromStdString(text(in)); break;
                    case 7: s.client.moduleBaud = QString::fromStdString(text(in)); break;
                }
                break;
            case 11:  // the module is switched off or on
                if (s.serial.responder) s.serial.responder = nullptr;
                else s.module.attach(s.serial);
                break;
            case 12:
                if (in.byte() % 2) s.engine.close();
                else s.engine.open();
                break;
            case 13:  // the adapter is pulled and plugged back in
                s.serial.unplug();
                s.serial.present.insert(3);
                break;
            case 14: s.serial.failOutput = !s.serial.failOutput; break;
        }
        s.checkInvariants();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static int argc = 1;
    static char name[] = "fuzz_engine";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives for the whole run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    run(in);
    return 0;
}
