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
class ReceivePath {
public:
    static constexpr int kBufferSize = 128;
    static constexpr int kQuietTicksForFrameEnd = 10;
    // A USB adapter hands received bytes over when its latency timer runs out (16 ms by
    // default on FTDI chips, up to 32 ms on some set-ups), so the awaited answer can pause for
    // that long mid-frame. 50 ms outlasts 32 ms with room for timer jitter, and still ends a
    // truncated answer long before the 2 s watchdog.
    static constexpr int kQuietTicksForUnfinishedAnswer = 50;

    using ReplyHandler = std::function<void()>;
    ReceivePath(ToolContext& ctx, ReplyHandler handleReply)
        : m_ctx(ctx), m_handleReply(std::move(handleReply)) {}

    // First half of the OnComm event: received data.
    void onComm();
    // Timer1.
    void tick();
    // Forgets whatever has been collected (a new poll or probe starts afresh).
    void clear();

    int count() const { return m_count; }

private:
    std::span<const std::uint8_t> collected() const {
        return {m_buffer.data(), static_cast<std::size_t>(m_count)};
    }
    // How far the collected bytes go towards the awaited answer; Other when none is awaited.
    frames::AnswerShape awaitedAnswerShape() const;
    void completeFrame();
    void reportGoodFrame(const QByteArray& frame);

    ToolContext& m_ctx;
    ReplyHandler m_handleReply;
    std::array<std::uint8_t, kBufferSize> m_buffer{};
    int m_count = 0;
    bool m_overflow = false;  // more bytes came than a frame can hold
    int m_quietTicks = 0;
};
