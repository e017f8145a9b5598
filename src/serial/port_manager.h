#pragma once
#include "common/tool_context.h"

class QColor;

// The port list, the PC baud list, Open and Close, the port lamp and status text, and the
// start-up probe that finds which COM ports open.
class PortManager {
public:
    explicit PortManager(ToolContext& ctx) : m_ctx(ctx) {}

    void probePorts();
    void onPortListClicked();
    void onBaudListClicked();
    void open();
    void close();
    // The device behind the open port disappeared.
    void onLineLost();

    // The n of a port text: the number from its fourth character on ("COM12" -> 12);
    // 0 when there is none.
    static int portNumberOf(const QString& portText);
    static QString settingsFor(const QString& baudText) { return baudText + QStringLiteral(",n,8,1"); }

    void showPortState(const QColor& lamp, const QString& status);
    // Reading, writing, automatic reading and Close become usable; Open does not.
    void enableCommands();

private:
    void stopTraffic();

    ToolContext& m_ctx;
};
