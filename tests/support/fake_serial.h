#pragma once
// A scripted serial control on the virtual clock: which ports exist, what was sent where and
// at which settings, and an optional responder that plays the module.
#include "serial/serial_control.h"
#include "virtual_clock.h"

#include <QList>
#include <QStringList>
#include <functional>
#include <map>
#include <set>

class FakeSerial final : public SerialControl {
    Q_OBJECT
public:
    struct Sent {
        qint64 at;
        int port;
        QString settings;
        QByteArray frame;
    };

    explicit FakeSerial(VirtualClock& clock) : m_clock(clock) {}

    bool setCommPort(int port) override;
    int commPort() const override { return m_port; }
    bool setSettings(const QString& settings) override;
    QString settings() const override { return m_settings; }
    bool portOpen() const override { return m_open; }
    bool setPortOpen(bool open) override;
    void setRThreshold(int threshold) override { m_threshold = threshold; }
    bool output(const QByteArray& frame) override;
    QByteArray input() override;
    bool frameHeld() const override { return !m_held.isEmpty(); }
    void dropHeldFrame() override { m_held.clear(); }
    int commEvent() const override { return m_event; }
    // Empty for a port with no device mapped to it, as on the real control.
    QString deviceName(int port) const override;
    OpenFailure lastOpenFailure() const override { return m_openFailure; }
    void rescanPorts() override;

    // Bytes arrive from the line now, or after `delayMs`.
    void receive(const QByteArray& bytes);
    void receiveLater(qint64 delayMs, const QByteArray& bytes);
    // The device behind the open port goes away.
    void unplug();

    // Ports that open. A port is mapped to its device once it has been seen present or
    // refusing, by an open or a re-scan, and keeps its device name after it is pulled.
    std::set<int> present;
    // Present ports that refuse to open, and why (no permission, busy).
    std::map<int, OpenFailure> refusing;
    int rescans = 0;
    // Answer to a sent frame (empty for silence), delivered `answerDelayMs` after the
    // transmission is done.
    std::function<QByteArray(const Sent&)> responder;
    qint64 txDoneMs = 1;
    // A hung adapter never reports the bytes as written.
    bool reportsTxDone = true;
    qint64 answerDelayMs = 5;
    // An RS-485 adapter that hands every request back as it goes out, ahead of any answer.
    bool echoes = false;
    bool failOutput = false;
    // A network port whose connection stands only at this time: a frame given before is held
    // (the latest one only) and goes out then, unless its request ended meanwhile.
    qint64 connectsAt = -1;
    // Line settings the serial layer refuses while the port is open ("19200,n,8,1").
    std::set<QString> refusedSettings;

    // Told of every read the line delivers, as it is delivered.
    std::function<void(const QByteArray&)> delivered;

    QList<Sent> sent;
    int opens = 0;
    // Each frame sent, as spaced hex ("01 03 ...").
    QStringList sentHex() const;

private:
    void mapWhatIsThere();

    VirtualClock& m_clock;
    std::set<int> m_mapped;
    int m_port = 1;
    QString m_settings = QStringLiteral("9600,n,8,1");
    bool m_open = false;
    int m_threshold = 1;
    int m_event = NoEvent;
    QByteArray m_input;
    QByteArray m_held;
    bool m_connectPosted = false;
    quint64 m_generation = 0;  // bumps on close: answers on their way are lost with the line
    OpenFailure m_openFailure = OpenFailure::None;
};

// "01 03 00" -> bytes.
QByteArray hexBytes(const QString& spacedHex);
// A frame closed with its check code.
QByteArray withCrc(const QByteArray& body);
