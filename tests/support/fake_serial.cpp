/*
 * Plays a serial control on the virtual clock. output() logs each frame in `sent`, then posts the
 * transmission-done event, an optional echo and the responder's answer as clock events. receive()
 * adds bytes to the input buffer and raises onComm. Closing the port bumps a generation counter
 * that every posted event checks, so bytes still on their way at the close are dropped. A port
 * gets a device name once an open or a re-scan has seen it present or refusing.
 */
#include "fake_serial.h"

#include "frames/crc.h"
#include "serial/line_settings.h"

bool FakeSerial::setCommPort(int port) {
    if (port < 1 || port > 16) return false;
    // While the port is open it cannot change; asking for the port already in use still counts as
    // success.
    if (m_open) return port == m_port;
    m_port = port;
    return true;
}

bool FakeSerial::setSettings(const QString& settings) {
    if (!LineSettings::parse(settings)) return false;
    // Unparseable settings fail in any state, but the refused list applies only while the port is
    // open.
    if (m_open && refusedSettings.count(settings)) return false;
    m_settings = settings;
    return true;
}

QString FakeSerial::deviceName(int port) const {
    return m_mapped.count(port) ? QStringLiteral("/dev/fake%1").arg(port) : QString();
}

void FakeSerial::mapWhatIsThere() {
    m_mapped.insert(present.begin(), present.end());
    for (const auto& [port, failure] : refusing) m_mapped.insert(port);
}

void FakeSerial::rescanPorts() {
    ++rescans;
    mapWhatIsThere();
}

bool FakeSerial::setPortOpen(bool open) {
    if (!open) {
        if (m_open) ++m_generation;
        m_open = false;
        m_input.clear();
        return true;
    }
    if (m_open) return true;
    // Mapping runs before the presence check, so a port that then fails to open still gets its
    // device name.
    mapWhatIsThere();
    m_openFailure = OpenFailure::None;
    if (!present.count(m_port)) {
        m_openFailure = OpenFailure::NoDevice;
        return false;
    }
    if (const auto refused = refusing.find(m_port); refused != refusing.end()) {
        m_openFailure = refused->second;
        return false;
    }
    m_open = true;
    ++opens;
    return true;
}

bool FakeSerial::output(const QByteArray& frame) {
    if (!m_open || failOutput) return false;
    // While the connection is pending, a later output() replaces the held frame, and only one
    // event is posted to send it. For example, with connectsAt 50 at time 20, the event is due 30
    // ms later. dropHeldFrame() empties the frame, so nothing goes out.
    if (connectsAt > m_clock.now()) {
        m_held = frame;
        if (!m_connectPosted) {
            m_connectPosted = true;
            m_clock.post(connectsAt - m_clock.now(), [this] {
                m_connectPosted = false;
                connectsAt = -1;
                if (!m_held.isEmpty()) output(std::exchange(m_held, QByteArray()));
            });
        }
        return true;
    }
    const Sent s{m_clock.now(), m_port, m_settings, frame};
    sent.append(s);
    // Captured so each posted event can tell whether the port was closed after this frame went
    // out.
    const quint64 generation = m_generation;
    m_clock.post(txDoneMs, [this, generation] {
        if (generation != m_generation || !reportsTxDone) return;
        m_event = TransmissionDone;
        emit onComm();
    });
    if (echoes) {
        m_clock.post(txDoneMs, [this, generation, frame] {
            if (generation == m_generation) receive(frame);
        });
    }
    if (responder) {
        const QByteArray answer = responder(s);
        if (!answer.isEmpty()) {
            // With the defaults the echo arrives 1 ms after output and the answer 6 ms after, so
            // an echo always comes first.
            m_clock.post(txDoneMs + answerDelayMs, [this, generation, answer] {
                if (generation == m_generation) receive(answer);
            });
        }
    }
    return true;
}

QByteArray FakeSerial::input() {
    const QByteArray bytes = m_input;
    m_input.clear();
    return bytes;
}

void FakeSerial::receive(const QByteArray& bytes) {
    if (!m_open) return;
    if (delivered) delivered(bytes);
    m_input += bytes;
    // With a threshold below 1, bytes are buffered without an event, and input() still returns
    // them.
    if (m_threshold < 1) return;
    m_event = DataReceived;
    emit onComm();
}

void FakeSerial::receiveLater(qint64 delayMs, const QByteArray& bytes) {
    m_clock.post(delayMs, [this, bytes] { receive(bytes); });
}

void FakeSerial::unplug() {
    if (!m_open) return;
    present.erase(m_port);
    setPortOpen(false);
    emit lineLost();
}

QStringList FakeSerial::sentHex() const {
    QStringList list;
    for (const Sent& s : sent) list << QString::fromLatin1(s.frame.toHex(' ').toUpper());
    return list;
}

QByteArray hexBytes(const QString& spacedHex) {
    return QByteArray::fromHex(spacedHex.toLatin1());
}

QByteArray withCrc(const QByteArray& body) {
    QByteArray frame = body;
    frames::appendCRC(frame);
    return frame;
}
