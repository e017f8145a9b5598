#pragma once
#include "frames/answer_shape.h"
#include "common/tool_context.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>

// Collects received bytes and finds the end of a frame. The awaited answer ends as soon as it
// is whole (its length is known from the request); anything else ends by silence, on the
// eleventh 1 ms tick of Timer1 after the last receive event. Good frames go to the reply
// handler as hex text; damaged ones are reported and dropped.
//
// What comes back for a request is judged in this order:
// - bytes left from before the request went out were taken off the line then (takeLeftovers);
// - the request itself, exactly, at the start: an RS-485 adapter's echo ("回显"), not an answer;
// - the awaited answer, whole, at the start or behind stray bytes ("多余字节");
// - anything else ends by silence and fails the check, or is a good frame handed on.
class ReceivePath {
public:
    static constexpr int kBufferSize = 128;
    static constexpr int kQuietTicksForFrameEnd = 10;
    // A USB adapter hands received bytes over when its latency timer runs out (16 ms by
    // default on FTDI chips, up to 32 ms on some set-ups), so the awaited answer can pause for
    // that long mid-frame. 50 ms outlasts 32 ms with room for timer jitter, and still ends a
    // truncated answer long before the 2 s watchdog.
    static constexpr int kQuietTicksForUnfinishedAnswer = 50;
    // After the watchdog gives a request up, the next one waits until the line has been quiet
    // this long: a module that misses the two seconds by a little (a slow gateway, a module busy
    // writing its flash) has answered by then, and its answer is not taken for the next
    // request's. Below the 200 ms default poll interval, so a poll is not put off by a tick.
    static constexpr int kQuietTicksForLateAnswer = 150;
    // A line that never falls quiet (another master's traffic) must not hold polling for ever.
    static constexpr int kLongestLateAnswerWait = 1000;

    using ReplyHandler = std::function<void()>;
    ReceivePath(ToolContext& ctx, ReplyHandler handleReply);

    // First half of the OnComm event: received data.
    void onComm();
    // Timer1.
    void tick();
    // Takes whatever was collected or still waits on the line off it, recorded as bytes nobody
    // awaited: a new request starts afresh.
    void takeLeftovers();
    // The same, for a poll or probe that starts afresh.
    void clear() { takeLeftovers(); }

    int count() const { return m_count; }
    // The line hands every request back before the answer (an echoing RS-485 adapter).
    bool lineEchoes() const { return m_lineEchoes; }

private:
    std::span<const std::uint8_t> collected(int from = 0) const {
        return {m_buffer.data() + from, static_cast<std::size_t>(m_count - from)};
    }
    bool awaiting() const;
    // Looks at the collected bytes after each byte: takes an echo, or completes the awaited
    // answer once it is whole.
    void examine();
    // Whether the rest of an echo or of the awaited answer may still be on its way.
    bool answerMayFollow() const;
    // Removes the first `n` collected bytes and returns them.
    QByteArray takeFront(int n);
    void reset();
    void setLineEchoes(bool echoes);
    void countLateAnswerTick();
    void completeFrame();
    void reportGoodFrame(const QByteArray& frame);

    ToolContext& m_ctx;
    ReplyHandler m_handleReply;
    std::array<std::uint8_t, kBufferSize> m_buffer{};
    int m_count = 0;
    bool m_overflow = false;  // more bytes came than a frame can hold
    int m_quietTicks = 0;
    // For the request out: whether the start of what came back has been judged echo or not.
    bool m_echoJudged = false;
    // An echo was taken for the request out.
    bool m_echoTaken = false;
    bool m_lineEchoes = false;
};
