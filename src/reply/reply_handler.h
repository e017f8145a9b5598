#pragma once
#include "common/tool_context.h"
#include "reply/module_entries.h"

class PortManager;

// HandleReply: what a frame that passed the check means for the request that was awaited.
class ReplyHandler {
public:
    ReplyHandler(ToolContext& ctx, PortManager& ports) : m_ctx(ctx), m_ports(ports), m_moduleEntries(ctx.ui) {}

    void HandleReply();
    // Once the form is built: notes the technician's typing in the module's station and baud.
    void watchModuleEntries() { m_moduleEntries.watch(); }

private:
    void showReadAnswer(const QString& rxHex, const QByteArray& request);
    void followParameterWrite(const QByteArray& request);
    void connectFoundModule(const QString& rxHex);

    ToolContext& m_ctx;
    PortManager& m_ports;
    ModuleEntries m_moduleEntries;
};
