#pragma once
#include "frames/request_frames.h"
#include "common/tool_context.h"

class PortManager;

// The send procedures behind Read, Write data and the communication-parameter write: build
// the frame from the entries, show it, open the port if needed, note the awaited answer and
// hand the frame to the line. A refused entry sends nothing and changes nothing.
class RequestSender {
public:
    RequestSender(ToolContext& ctx, PortManager& ports) : m_ctx(ctx), m_ports(ports) {}

    void SendRead();
    // A communication-parameter write when QueuedCmd is ParameterWrite, else a data write.
    void SendWrite();

    frames::Entries entries() const;
    // Hands the frame over; false (and nothing awaited) when it could not go out.
    bool transmit(const frames::Frame& frame, Pending awaited, bool setThreshold);
    // Opens the port for a send that found it closed; false when it cannot be opened.
    bool openIfClosed();
    // The lamp, the status text and the buttons of a port that a send opened itself.
    void showOpenedBySend();

private:
    void refuse(const frames::Refusal& refusal, Queued ownQueueMark);

    ToolContext& m_ctx;
    PortManager& m_ports;
};

QByteArray toBytes(const frames::Frame& frame);
QString spacedHexText(const frames::Frame& frame);
