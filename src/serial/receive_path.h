#pragma once
#include "window/tool_context.h"

#include <array>
#include <cstdint>
#include <functional>

// Collects received bytes and finds the end of a frame by silence: a frame is complete on the
// eleventh 1 ms tick of Timer1 after the last receive event. Good frames go to the reply
// handler as hex text; damaged ones are reported and dropped.
class ReceivePath {
public:
    static constexpr int kBufferSize = 128;
    static constexpr int kQuietTicksForFrameEnd = 10;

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
    ToolContext& m_ctx;
    ReplyHandler m_handleReply;
    std::array<std::uint8_t, kBufferSize> m_buffer{};
    int m_count = 0;
    bool m_overflow = false;  // more bytes came than a frame can hold
    int m_quietTicks = 0;
};
