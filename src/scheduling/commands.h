#pragma once
#include "scheduling/tool_context.h"

class RequestSender;
class ModuleSearch;

// Read, Write data and the communication-parameter write; the one-place queue behind an
// awaited poll, its dispatcher (Timer2) and what a request given up by the watchdog means.
class Commands {
public:
    static constexpr int kTimeoutsBeforeMessage = 5;

    Commands(ToolContext& ctx, RequestSender& sender, ModuleSearch& search)
        : m_ctx(ctx), m_sender(sender), m_search(search) {}

    void onReadClicked();                  // Command2
    void onWriteDataClicked();             // Command1
    void onWriteParametersClicked();       // Command5
    void dispatch();                       // Timer2
    void onWatchdogExpired();              // a request given up by the watchdog
    // A MODBUS TCP gateway answered a request for a module it could not reach (0A, 0B).
    void onGatewayFailure(Pending given, int exceptionCode);

private:
    void sendOrQueue(Queued command, void (RequestSender::*send)());

    ToolContext& m_ctx;
    RequestSender& m_sender;
    ModuleSearch& m_search;
};
