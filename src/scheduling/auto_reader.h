#pragma once
#include "scheduling/tool_context.h"
#include "frames/request_frames.h"

class RequestSender;
class ModuleSearch;

// Automatic reading: while "自动读取" is ticked, Timer3 polls the module whenever nothing is
// awaited and nothing is queued.
class AutoReader {
public:
    AutoReader(ToolContext& ctx, RequestSender& sender, ModuleSearch& search)
        : m_ctx(ctx), m_sender(sender), m_search(search) {}

    void onCheckChanged();  // Check1, ticked or cleared by the user or by the program
    void pollTick();        // the polling half of Timer3
    // After an answer: when a tick already came while the poll was awaited, its interval has
    // passed and the next poll goes now rather than up to a tick later.
    void pollIfDue();

private:
    void stopWith(const QString& message);

    ToolContext& m_ctx;
    RequestSender& m_sender;
    ModuleSearch& m_search;
    bool m_tickFoundPollAwaited = false;
    frames::Frame m_lastPoll;  // the poll last sent since the box was ticked
};
