#pragma once
// The serial communications control the window talks to: a port number, line settings,
// open/close, transmit and receive, and one event for both received data and finished
// transmission. The Qt implementation runs on QSerialPort; tests put in a fake.
#include <QByteArray>
#include <QObject>
#include <QString>

class SerialControl : public QObject {
    Q_OBJECT
public:
    // Values of commEvent(), numbered as the classic serial control numbers them.
    enum CommEvent { NoEvent = 0, TransmissionDone = 1, DataReceived = 2 };

    using QObject::QObject;

    // CommPort: the n of COMn. Refused for a number outside 1..16, or for another port
    // while the port is open.
    virtual bool setCommPort(int port) = 0;
    virtual int commPort() const = 0;
    // Settings: "9600,n,8,1". Refused when the text or the serial layer refuses it; the line
    // then keeps its earlier settings.
    virtual bool setSettings(const QString& settings) = 0;
    virtual QString settings() const = 0;
    virtual bool portOpen() const = 0;
    // PortOpen: false when the port cannot be opened (missing device, busy, no mapping).
    virtual bool setPortOpen(bool open) = 0;
    // RThreshold: 0 turns data-received events off, 1 raises one whenever bytes wait.
    virtual void setRThreshold(int threshold) = 0;
    // Output: hands a whole frame to the line; false when it cannot be sent.
    virtual bool output(const QByteArray& frame) = 0;
    // Input: every byte waiting, at once.
    virtual QByteArray input() = 0;
    // The last frame given to output() is held, not yet on its way: a network port whose
    // connection does not stand yet sends it once it does.
    virtual bool frameHeld() const { return false; }
    // The request of a held frame has ended: it must never go out.
    virtual void dropHeldFrame() {}
    // The kind of the latest OnComm event.
    virtual int commEvent() const = 0;
    // The device behind COMn, for showing to the user; empty when none.
    virtual QString deviceName(int port) const = 0;

    // Why the last PortOpen = true failed, in the terms a technician can act on.
    enum class OpenFailure { None, NoDevice, NoPermission, Busy, Other };
    virtual OpenFailure lastOpenFailure() const = 0;
    // The same in words when the line knows more than the kind (a network port names its
    // host and why the connection failed); empty otherwise.
    virtual QString openFailureDetail() const { return {}; }
    // Looks again for adapters plugged in since start-up; mapped ports keep their numbers.
    virtual void rescanPorts() = 0;
    // The request whose frame went out last is no longer awaited (its watchdog gave it up). A
    // line that can tell answers apart (a MODBUS TCP gateway's transaction ids) then reports
    // its answer, should it still come, as a late one; a serial line cannot, and ignores it.
    virtual void requestEnded() {}

signals:
    void onComm();
    // The device behind the open port went away (adapter pulled, peer gone); the port is
    // closed by then.
    void lineLost();
    // Bytes the line itself knows are nobody's answer, with why in words: a gateway's answer
    // to another transaction or to a request given up ("迟到 2.5 s（事务号 17）"), or bytes that
    // are not MODBUS TCP at all. They never reach input().
    void unawaitedBytes(const QByteArray& bytes, const QString& why);
};
