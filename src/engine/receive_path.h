#pragma once
// Collects received bytes and finds the end of a frame. The awaited answer ends as soon as it
// is whole (its length is known from the request); anything else ends by silence, 11 ms after
// the last receive event, measured on the clock.
//
// What comes back for a request is judged in this order:
// - bytes left from before the request went out were taken off the line then (takeLeftovers);
// - the request itself, exactly, wherever it comes before the answer: an RS-485 adapter's echo
//   ("回显"), not an answer. Noise around it does not hide it, and noise alone says nothing
//   about whether the line echoes;
// - the request's own answer, whole, at the start or behind stray bytes ("多余字节"): the
//   station asked (any station for station 0), its function or that function's exception,
//   and the length the function implies, with a good check code;
// - anything else ends by silence: a good frame is bytes nobody awaited and the request keeps
//   waiting; a damaged one is reported as such.
// The awaited answer is handed on only once the whole read that carried it is taken in: what
// came behind it is nobody's answer, even for a request submitted from the answer's handler.
#include "common/timers.h"
#include "engine/line_events.h"
#include "serial/serial_control.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

class ReceivePath {
public:
    // The longest request (a write of 123 registers, 255 bytes) echoed, then the longest answer
    // (125 registers, 255 bytes), with room for stray bytes around them.
    static constexpr int kBufferSize = 640;
    // Quiet milliseconds after which a frame that is not the awaited answer has ended.
    static constexpr int kQuietTicksForFrameEnd = 10;
    // A USB adapter hands received bytes over when its latency timer runs out (16 ms by
    // default on FTDI chips, up to 32 ms on some set-ups), and a device server in TCP segments,
    // so the awaited answer can pause for that long mid-frame. 50 ms outlasts 32 ms with room
    // for timer jitter, and still ends a truncated answer long before the watchdog.
    static constexpr int kQuietTicksForUnfinishedAnswer = 50;

    using FrameHandler = std::function<void(const QByteArray&)>;
    // `answered` gets the awaited request's own answer (or its exception); `damaged` every
    // frame that failed its check, awaited or not.
    ReceivePath(SerialControl& serial, Timer& tick, LineEvents& events, FrameHandler answered, FrameHandler damaged);
    // Good frames that are nobody's answer (another station's, a late one) go here too; the
    // handler returns true when it has recorded the frame itself (a late answer, with how late).
    using UnawaitedHandler = std::function<bool(const QByteArray&)>;
    void onUnawaitedFrame(UnawaitedHandler handler) { m_unawaited = std::move(handler); }

    // A request went out: what comes back is judged against it.
    void expect(const QByteArray& request);
    // Nothing is awaited any more (answered, abandoned, line gone).
    void expectNothing();
    bool expecting() const { return !m_request.isEmpty(); }

    // Received data.
    void onData();
    // The 1 ms tick.
    void tick();
    // Takes whatever was collected or still waits on the line off it, recorded as bytes
    // nobody awaited: a new request starts afresh.
    void takeLeftovers();

    int count() const { return m_count; }
    // Milliseconds since the last byte came (or since the path started).
    qint64 quietMs() const { return m_tick.now() - m_lastReceiveAt; }
    // Whether the line hands every request back before the answer (an echoing RS-485
    // adapter); unknown until a request's answer or echo has told.
    bool lineEchoes() const { return m_lineEchoes.value_or(false); }
    std::optional<bool> echoKnown() const { return m_lineEchoes; }
    void setLineEchoes(bool echoes);
    void forgetLineEchoes();
    void reset();

private:
    std::span<const std::uint8_t> collected(int from = 0) const {
        return {m_buffer.data() + from, static_cast<std::size_t>(m_count - from)};
    }
    bool awaiting() const { return !m_overflow && expecting(); }
    // Looks at the collected bytes after each byte: takes an echo, or completes the awaited
    // answer once it is whole.
    void examine();
    // Whether the rest of an echo or of the awaited answer may still be on its way.
    bool answerMayFollow() const;
    // Where a beginning of the request's echo starts in the collected bytes, still to be
    // completed by the next bytes; m_count when none is under way.
    int echoUnderWayFrom() const;
    // Removes the first `n` collected bytes and returns them.
    QByteArray takeFront(int n);
    void clearBuffer();
    void completeAnswer();
    void completeBySilence();

    SerialControl& m_serial;
    Timer& m_tick;
    LineEvents& m_events;
    FrameHandler m_answered;
    FrameHandler m_damaged;
    UnawaitedHandler m_unawaited;
    QByteArray m_request;
    std::array<std::uint8_t, kBufferSize> m_buffer{};
    int m_count = 0;
    bool m_overflow = false;  // more bytes came than a frame can hold
    qint64 m_lastReceiveAt = 0;
    // For the request out: its echo has come (and was taken off).
    bool m_echoTaken = false;
    // The awaited answer, complete, waiting for the rest of its read to be taken in.
    std::optional<QByteArray> m_answerToHand;
    bool m_takingIn = false;
    std::optional<bool> m_lineEchoes;
};
