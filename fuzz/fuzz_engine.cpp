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
#include "scripted_client.h"
#include "frames/crc.h"
#include "fuzz_check.h"
#include "fuzz_reader.h"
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

// Checks what the engine shows: whole frames with a good check code, channels in tenths of a
// signed register, a time-out count the design can reach, notices with a text.
class FuzzClient final : public ScriptedClient, public LineObserver {
public:
    int framesCompleted = 0;  // good or bad, as the line events report them

    void showRequest(const QString& hex) override { FUZZ_CHECK(passesCheck(QByteArray::fromHex(hex.toLatin1()))); }
    void showAnswer(const QString& hex) override { FUZZ_CHECK(passesCheck(QByteArray::fromHex(hex.toLatin1()))); }
    void showTimeouts(int count) override { FUZZ_CHECK(count >= 0 && count <= 5); }
    // A channel never filled yet is empty, and only a stale one can be.
    void showChannel(int index, const QString& text, bool stale) override {
        FUZZ_CHECK(index >= 0 && index < 14 && (text.isEmpty() ? stale : isChannelText(text)));
    }
    void notice(Notice, const QString& text, bool) override { FUZZ_CHECK(!text.isEmpty()); }
    void lineEvent(const LineEvent& e) override {
        if (e.kind != LineEvent::Kind::Sent && e.kind != LineEvent::Kind::Timeout) ++framesCompleted;
    }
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
