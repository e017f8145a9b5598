#pragma once
#include "engine/modbus_reply.h"
#include "engine/station_zero_check.h"
#include "frames/request_frames.h"
#include "scheduling/tool_context.h"

#include <functional>

class PortManager;

// The send procedures behind Read, Write data and the communication-parameter write: build
// the frame from the entries, show it, open the port if needed, note the awaited answer and
// hand the request to the master. A refused entry sends nothing and changes nothing. The
// request's outcome comes back here and goes to the designed handlers.
class RequestSender {
public:
    // What the designed handlers do with an outcome: an answer (good or exception) for the
    // kind of request it answers, a time-out, a MODBUS TCP gateway answering for a module it
    // could not reach.
    struct Handlers {
        std::function<void(Pending, const QByteArray& request)> answered;
        std::function<void(Pending, const ModbusRequest&)> timedOut;
        std::function<void(Pending, const ModbusReply&)> gatewayFailed;
    };

    RequestSender(ToolContext& ctx, PortManager& ports) : m_ctx(ctx), m_ports(ports), m_stationCheck(ctx.master) {}
    void setHandlers(Handlers handlers) { m_handlers = std::move(handlers); }

    void SendRead();
    // A communication-parameter write when QueuedCmd is ParameterWrite, else a data write.
    void SendWrite();

    frames::Entries entries() const;
    // Hands the frame over; false (and nothing awaited) when it could not go out, said in a box.
    bool transmit(const frames::Frame& frame, Pending awaited, bool setThreshold);
    // The same, silently, with the request in words for the traffic record, waiting `timeoutMs`
    // for its answer.
    bool submit(const QByteArray& frame, Pending awaited, const QString& label,
                int timeoutMs = ModbusRequest::kDefaultTimeoutMs);
    // A count above 14 is read as 14: said once for each such entry, by a read or a poll.
    void sayIfCountLimited(const frames::Entries& entries);
    // Opens the port for a send that found it closed; false when it cannot be opened.
    bool openIfClosed();
    // The lamp, the status text and the buttons of a port that a send opened itself.
    void showOpenedBySend();

private:
    // A write the window sends to station 0 reaches every module on the line: it goes only once
    // one module alone has answered there.
    void sendAfterStationCheck(const frames::Frame& frame, Pending awaited);
    void stationChecked(const StationZeroAnswer& answer);
    void refuse(const frames::Refusal& refusal, Queued ownQueueMark);
    void replied(Pending awaited, const ModbusReply& reply);

    ToolContext& m_ctx;
    PortManager& m_ports;
    Handlers m_handlers;
    quint64 m_latest = 0;     // the window's request last submitted: PendingReq names its kind
    bool m_submitting = false;
    bool m_sendFailed = false;
    QString m_refusal;  // why the engine refused the last request, in its words
    StationZeroCheck m_stationCheck;
    std::string m_countLimitSaid;  // the count entry last said to be read as 14
    frames::Frame m_heldWrite;  // the station-0 write waiting for the check
    Pending m_heldKind = Pending::None;
};

QByteArray toBytes(const frames::Frame& frame);
QString spacedHexText(const frames::Frame& frame);
