#pragma once
#include "scheduling/tool_context.h"
#include <array>

class PortManager;

// HandleReply: what a frame that passed the check means for the request that was awaited.
class ReplyHandler {
public:
    ReplyHandler(ToolContext& ctx, PortManager& ports) : m_ctx(ctx), m_ports(ports) {}

    // What a good frame (or an exception) means for the kind of request it answers.
    void HandleReply(Pending answered, const QByteArray& request);
    // A read given up by the watchdog: its channels show as stale until fresh values come.
    void markStale(Pending given, const ModbusRequest& request);

private:
    void showReadAnswer(const QString& rxHex, const QByteArray& request);
    void followParameterWrite(const QByteArray& request);
    void connectFoundModule(const QString& rxHex);

    ToolContext& m_ctx;
    PortManager& m_ports;
    // The channel values as last shown; a channel an answer did not carry keeps its own.
    std::array<QString, 14> m_shown;
};
