// The line engine alone, requests in and replies out, on the fake serial control and the
// virtual clock. One engine for the whole run, reset between inputs. Each operation is one byte
// (taken modulo 16) followed by its arguments: bytes from the line, time passing, requests of
// any shape, cancelling, the line lost and back, an echoing adapter, a module that answers on
// time or late, an answer with a forged one behind it in the same read, requests submitted
// from another's handler, a network port that connects late, a client's requests cancelled.
//
// Checked after every operation: every request ends in exactly one outcome; an accepted
// answer is its request's own (station, function, length, check code) and, when the module
// made it, answers one of that request's own tries and not an earlier request's frame — unless
// the engine had stopped waiting for that frame's answer before it came: its time-out passed,
// or the request was settled by bytes the module did not send, or by a later try of it (an
// answer to an earlier try and one to a later try cannot be told apart); every frame sent
// passes its check; the receive buffer stays bounded; bytes that came before a request was
// handed over (the forged answer behind another) are never its answer.
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "common/byte_span.h"
#include "engine/modbus_master.h"
#include "fake_serial.h"
#include "frames/answer_shape.h"
#include "frames/crc.h"
#include "fuzz_check.h"
#include "fuzz_reader.h"
#include "virtual_clock.h"

namespace {

constexpr qint64 kVirtualTimeLimitMs = 30'000;

struct Engine {
    Engine() {
        serial.present = {3};
        serial.setCommPort(3);
        serial.responder = [this](const FakeSerial::Sent& s) { return moduleAnswer(s); };
        serial.delivered = [this](const QByteArray& bytes) {
            // Made while forging was on; it may be switched off by the time the read comes.
            if (bytes.size() > 9 && bytes.endsWith(forged())) forgedAfter = static_cast<int>(serial.sent.size());
        };
    }

    // A frame shaped as the answer to a read of two registers from station 1, marked as forged.
    QByteArray forged() const {
        return withCrc(QByteArray("\x01\x03\x04", 3) + char(seal >> 8) + char(seal & 0xFF) + char(0xFF) + char(0xFF));
    }

    // The module answers reads with its mark and the number of the frame it answers, after a
    // delay the input chose (possibly past the request's time-out).
    QByteArray moduleAnswer(const FakeSerial::Sent& s) {
        if (!moduleOn || s.frame.size() != 8) return {};
        const int function = quint8(s.frame[1]);
        QByteArray body;
        body.append(s.frame[0] == 0 ? char(moduleStation) : s.frame[0]);
        if (function == 3 || function == 4) {
            const int count = quint8(s.frame[4]) * 256 + quint8(s.frame[5]);
            if (count < 2 || count > 10) return {};
            body.append(char(function));
            body.append(char(2 * count));
            const int number = static_cast<int>(serial.sent.size()) - 1;
            for (int i = 0; i < count; ++i) {
                const int v = i == 0 ? seal : i == 1 ? number : 0;
                body.append(char(v >> 8));
                body.append(char(v & 0xFF));
            }
        } else if (function == 6) {
            body = s.frame.left(6);
        } else {
            return {};
        }
        QByteArray answer = withCrc(body);
        // Behind the answer, in the same read, one shaped as the answer to a read of two
        // registers from station 1, marked as forged: nobody may take it.
        if (forgeBehind) answer += forged();
        delays[static_cast<int>(serial.sent.size()) - 1] = lateMs;
        // Delivered by the fake line itself, so that an answer on its way is lost with a closed
        // port, as on a real one.
        serial.answerDelayMs = lateMs;
        return answer;
    }

    VirtualClock clock;
    FakeSerial serial{clock};
    LineEvents events;
    std::unique_ptr<Timer> tick = clock.create(1);
    std::unique_ptr<Timer> watchdog = clock.create(2000);
    ModbusMaster master{serial, *tick, *watchdog, events};
    bool moduleOn = true;
    bool forgeBehind = false;
    int forgedAfter = -1;  // how many frames had gone out when the last forged frame came
    int moduleStation = 1;
    qint64 lateMs = 0;
    std::map<int, qint64> delays;  // how late the module answered each frame, by its number
    // Register 0 of the module's answers: a number the input cannot write into its own bytes,
    // as it is made from the whole input.
    quint16 seal = 0;
};

Engine* engine = nullptr;

struct Input {
    std::map<quint64, int> outcomes;  // replies each request got
    qsizetype checkedFrames = 0;
    int timeoutMs = 2000;  // every request of the input waits this long

    void check(const ModbusReply& r) {
        FUZZ_CHECK(++outcomes[r.id] == 1);
        const auto& sent = engine->serial.sent;
        const int last = static_cast<int>(sent.size()) - 1;
        const bool answered = r.outcome == ReplyOutcome::Answered || r.outcome == ReplyOutcome::Exception;
        const int named = answered ? namedFrame(r.answerFrame) : -1;
        const bool modules = named >= 0;
        // Settled by something other than the module's own word, or after a retry: an answer
        // of the module's to one of its tries may still be on its way (see fuzz/RESULTS.md).
        if (r.attempts > 0 && (r.attempts > 1 || r.outcome == ReplyOutcome::CheckFailed || (answered && !modules)))
            for (int i = std::max(0, last - r.attempts); i <= last; ++i) unsure.insert(i);
        if (submitFromHandler && r.outcome != ReplyOutcome::Cancelled && followUps < 64) {
            // Submitted from inside another request's handler, before that read is taken in.
            ++followUps;
            ModbusRequest next = ModbusRequest::read(1, 0, 2);
            next.timeoutMs = timeoutMs;
            ids->push_back(engine->master.submit(next, [this](const ModbusReply& reply) { check(reply); }, owner(ids->size())));
        }
        if (!answered) return;
        FUZZ_CHECK(frames::answerShape(byteSpan(r.requestFrame), byteSpan(r.answerFrame)) == frames::AnswerShape::Whole);
        // The forged frame, behind another answer in the same read, may pass only for a request
        // already out when it came (on the line it is then indistinguishable from an answer);
        // never for one handed over after.
        if (namedFrame(r.answerFrame) == 0xFFFF) {
            FUZZ_CHECK(last < engine->forgedAfter);
            for (int i = std::max(0, last - r.attempts); i <= last; ++i) unsure.insert(i);
            return;
        }
        if (!modules) return;
        // The module's answer names the frame it answers: one of this request's own tries, or
        // one the engine stopped waiting for before it came.
        FUZZ_CHECK(named <= last);
        if (named >= last - r.attempts && sent[named].frame == r.requestFrame) return;
        if (!unsure.count(named)) {
            const auto delay = engine->delays.find(named);
            FUZZ_CHECK(delay != engine->delays.end() && delay->second >= timeoutMs);
        }
        // Settled by another frame's answer: its own answer is still to come.
        for (int i = std::max(0, last - r.attempts); i <= last; ++i) unsure.insert(i);
    }

    // The number of the frame a module's read answer names, or -1 for any other answer.
    static int namedFrame(const QByteArray& a) {
        if (a.size() < 9 || (a[1] != 3 && a[1] != 4) || ((quint8(a[3]) << 8) | quint8(a[4])) != engine->seal) return -1;
        return (quint8(a[5]) << 8) | quint8(a[6]);
    }

    std::set<int> unsure;  // frames whose answers may still come when the engine has gone on
    bool submitFromHandler = false;
    int followUps = 0;
    std::vector<quint64>* ids = nullptr;
    // Two clients share the line; each request belongs to one of them.
    QObject clients[2];
    QObject* owner(std::size_t n) { return &clients[n % 2]; }
};

void run(Reader& in) {
    Engine& e = *engine;
    Input input;
    std::vector<quint64> ids;
    input.ids = &ids;
    const qint64 start = e.clock.now();
    input.timeoutMs = 50 + in.word() % 2500;
    e.serial.setPortOpen(true);
    while (!in.atEnd() && e.clock.now() - start < kVirtualTimeLimitMs) {
        const int op = in.byte() % 16;
        switch (op) {
            case 0: e.serial.receive(in.bytes(in.byte())); break;
            case 1: {
                e.serial.receive(withCrc(in.bytes(in.byte() % 41)));
                break;
            }
            case 2: e.clock.advance(in.byte() % 16); break;
            case 3: e.clock.advance(in.word() % 2501); break;
            case 4: {
                ModbusRequest r;
                r.station = in.byte() % 250;
                static const int functions[] = {3, 4, 6, 16, 1, 5};
                r.function = functions[in.byte() % 6];
                r.address = in.word();
                r.count = in.byte() % 12;
                for (int i = 0, n = in.byte() % 5; i < n; ++i) r.words.push_back(static_cast<std::uint16_t>(in.word()));
                r.timeoutMs = input.timeoutMs;
                r.retries = in.byte() % 3;
                r.waitPastDamage = in.byte() % 2;
                ids.push_back(e.master.submit(r, [&input](const ModbusReply& reply) { input.check(reply); },
                                              input.owner(ids.size())));
                break;
            }
            case 5:
                if (!ids.empty()) e.master.cancel(ids[static_cast<std::size_t>(in.byte()) % ids.size()]);
                break;
            case 6:
                e.serial.setPortOpen(false);
                e.master.lineGone(QStringLiteral("串口连接已断开！"));
                break;
            case 7: e.serial.setPortOpen(true); break;
            case 8: e.serial.echoes = !e.serial.echoes; break;
            case 9: e.moduleOn = !e.moduleOn; break;
            case 10: e.lateMs = in.word() % 3000; break;
            case 11: e.moduleStation = 1 + in.byte() % 247; break;
            case 12: e.forgeBehind = !e.forgeBehind; break;
            case 13: input.submitFromHandler = !input.submitFromHandler; break;
            case 14: e.serial.connectsAt = e.clock.now() + in.word() % 4000; break;
            case 15: e.master.cancelAll(input.owner(in.byte())); break;
        }
        FUZZ_CHECK(e.master.receivePath().count() <= ReceivePath::kBufferSize);
        for (; input.checkedFrames < e.serial.sent.size(); ++input.checkedFrames)
            FUZZ_CHECK(frames::checkCRC(byteSpan(e.serial.sent[input.checkedFrames].frame)));
    }
    // Everything still open ends now, each with its one outcome.
    e.master.reset();
    for (quint64 id : ids) FUZZ_CHECK(input.outcomes[id] == 1);
    e.serial.setPortOpen(false);
    e.serial.sent.clear();
    e.serial.echoes = false;
    e.moduleOn = true;
    e.forgeBehind = false;
    e.forgedAfter = -1;
    e.serial.connectsAt = -1;
    e.serial.dropHeldFrame();
    e.lateMs = 0;
    e.moduleStation = 1;
    e.delays.clear();
    e.clock.advance(5000);  // answers still on their way are dropped with the closed line
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static int argc = 1;
    static char name[] = "fuzz_engine";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);  // lives for the whole run
    engine = new Engine;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    engine->seal = static_cast<quint16>(qHash(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size))));
    Reader in(data, size);
    run(in);
    return 0;
}
