#pragma once
// The serial control for a COM port mapped to a MODBUS TCP gateway ("modbus-tcp://HOST[:PORT]"),
// laid over the byte stream to it (a TcpSerialControl, which connects, fails, drops and comes
// back as for a serial device server).
//
// The engine keeps speaking RTU frames: each frame it sends goes out as an MBAP ADU with a fresh
// transaction id, and an ADU that comes back with that transaction id and unit id is handed in
// as the RTU frame it stands for (unit, PDU, a check code worked out here), so the engine's own
// rule still matches it by station, function (or exception) and length. Everything else never
// reaches input(): an answer to another transaction, one to a request given up (with how late
// it came), one from another unit, and bytes that are not MODBUS TCP at all (the stream has
// lost its place: what is held is dropped) are told by unawaitedBytes().
//
// One request at a time per connection: the engine hands the next frame over only once the last
// one is answered or given up, as many gateways serve a connection no other way.
#include "frames/mbap.h"
#include "serial/serial_control.h"

#include <QElapsedTimer>
#include <deque>
#include <functional>

class GatewayLine final : public SerialControl {
    Q_OBJECT
public:
    // Requests remembered for telling a late answer from a stranger's.
    static constexpr std::size_t kRememberedRequests = 32;
    using Clock = std::function<qint64()>;

    explicit GatewayLine(SerialControl& stream, QObject* parent = nullptr);
    // Milliseconds for the lateness of answers; a steady clock unless a test gives its own.
    void setClock(Clock clock) { m_clock = std::move(clock); }

    bool setCommPort(int port) override { return m_stream.setCommPort(port); }
    int commPort() const override { return m_stream.commPort(); }
    // Kept for the tool's own use; the gateway sets its line's baud itself.
    bool setSettings(const QString& settings) override { return m_stream.setSettings(settings); }
    QString settings() const override { return m_stream.settings(); }
    bool portOpen() const override { return m_stream.portOpen(); }
    bool setPortOpen(bool open) override;
    void setRThreshold(int threshold) override { m_stream.setRThreshold(threshold); }
    // The RTU frame goes out as an ADU with a fresh transaction id; false for a frame that makes
    // no ADU (nothing is sent) or when the stream refuses it.
    bool output(const QByteArray& frame) override;
    QByteArray input() override;
    int commEvent() const override { return m_event; }
    QString deviceName(int port) const override { return m_stream.deviceName(port); }
    OpenFailure lastOpenFailure() const override { return m_stream.lastOpenFailure(); }
    QString openFailureDetail() const override { return m_stream.openFailureDetail(); }
    void rescanPorts() override { m_stream.rescanPorts(); }
    void requestEnded() override;

    // The transaction id the last frame went out with.
    quint16 lastTransaction() const { return m_nextTransaction - 1; }

private:
    struct Request {
        quint16 transaction = 0;
        int unit = 0;
        qint64 endedMs = -1;  // given up, or followed by the next request; -1 while awaited
        bool answered = false;
    };

    void onStreamComm();
    // Cuts what the stream holds into ADUs and sorts them.
    void pull();
    void take(const frames::mbap::Adu& adu);
    void forgetStream();
    qint64 now() const { return m_clock ? m_clock() : m_steady.elapsed(); }
    void raise(CommEvent event);

    SerialControl& m_stream;
    Clock m_clock;
    QElapsedTimer m_steady;
    frames::mbap::AduReader m_reader;
    // The newest last; only the newest can be awaited.
    std::deque<Request> m_requests;
    QByteArray m_answers;
    quint16 m_nextTransaction = 1;
    int m_event = NoEvent;
};
