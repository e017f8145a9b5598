#pragma once
// Collects received bytes and finds the end of a frame. The awaited answer ends as soon as it
// is whole (its length is known from the request); anything else ends by silence, on the
// eleventh 1 ms tick after the last receive event.
//
// What comes back for a request is judged in this order:
// - bytes left from before the request went out were taken off the line then (takeLeftovers);
// - the request itself, exactly, at the start: an RS-485 adapter's echo ("回显"), not an answer;
// - the request's own answer, whole, at the start or behind stray bytes ("多余字节"): the
//   station asked (any station for station 0), its function or that function's exception,
//   and the length the function implies, with a good check code;
// - anything else ends by silence: a good frame is bytes nobody awaited and the request keeps
//   waiting; a damaged one is reported as such.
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
    static constexpr int kBufferSize = 128;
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
    // Good frames that are nobody's answer (another station's, a late one) go here too.
    void onUnawaitedFrame(FrameHandler handler) { m_unawaited = std::move(handler); }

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
    int quietTicks() const { return m_quietTicks; }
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
    FrameHandler m_unawaited;
    QByteArray m_request;
    std::array<std::uint8_t, kBufferSize> m_buffer{};
    int m_count = 0;
    bool m_overflow = false;  // more bytes came than a frame can hold
    int m_quietTicks = 0;
    // For the request out: whether the start of what came back has been judged echo or not.
    bool m_echoJudged = false;
    bool m_echoTaken = false;
    std::optional<bool> m_lineEchoes;
};
