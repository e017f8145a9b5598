#include "serial/receive_path.h"

#include "common/byte_span.h"
#include "frames/conversions.h"
#include "frames/crc.h"

void ReceivePath::onComm() {
    if (m_ctx.serial.commEvent() != SerialControl::DataReceived) return;
    m_quietTicks = 0;
    const QByteArray chunk = m_ctx.serial.input();
    for (char byte : chunk) {
        if (m_count < kBufferSize)
            m_buffer[m_count++] = static_cast<std::uint8_t>(byte);
        else
            m_overflow = true;
        // Taken byte by byte: whatever follows a whole answer starts the next frame.
        if (awaitedAnswerShape() == frames::AnswerShape::Whole) completeFrame();
    }
    // Timer1 only runs while a frame is being collected, so an idle line costs nothing.
    if (m_count > 0 && !m_ctx.timers.Timer1->isActive()) m_ctx.timers.Timer1->start();
}

frames::AnswerShape ReceivePath::awaitedAnswerShape() const {
    if (m_overflow || m_ctx.state.PendingReq == Pending::None) return frames::AnswerShape::Other;
    return frames::answerShape(byteSpan(m_ctx.state.AwaitedRequest), collected());
}

void ReceivePath::clear() {
    m_count = 0;
    m_overflow = false;
}

void ReceivePath::tick() {
    ++m_quietTicks;
    if (m_count == 0) {
        m_ctx.timers.Timer1->stop();
        return;
    }
    if (m_quietTicks <= kQuietTicksForFrameEnd) return;
    // The rest of the awaited answer may still sit in the adapter.
    if (m_quietTicks <= kQuietTicksForUnfinishedAnswer &&
        awaitedAnswerShape() == frames::AnswerShape::Beginning)
        return;
    completeFrame();
}

void ReceivePath::reportGoodFrame(const QByteArray& frame) {
    constexpr int kExceptionBit = 0x80;
    if (m_ctx.state.PendingReq == Pending::None)
        m_ctx.events.received(LineEvent::Kind::Unexpected, frame);
    else if (frame.size() == 5 && (static_cast<unsigned char>(frame[1]) & kExceptionBit))
        m_ctx.events.received(LineEvent::Kind::Exception, frame, static_cast<unsigned char>(frame[2]));
    else
        m_ctx.events.received(LineEvent::Kind::Answer, frame);
}

void ReceivePath::completeFrame() {
    m_quietTicks = 0;
    // The frame leaves the buffer before it is handled: bytes after it belong to the next one.
    const std::span<const std::uint8_t> frame = collected();
    const bool good = !m_overflow && frames::checkCRC(frame);
    const std::string compact = good ? frames::compactHex(frame) : std::string();
    const std::string spaced = good ? frames::spacedHex(frame) : std::string();
    const QByteArray bytes(reinterpret_cast<const char*>(frame.data()), static_cast<qsizetype>(frame.size()));
    clear();

    if (!good) {
        m_ctx.events.received(LineEvent::Kind::CheckFailed, bytes);
        // The awaited request stays awaited: the watchdog abandons it in time.
        m_ctx.message(Notice::CheckFailed, texts::kCrcError);
        return;
    }
    reportGoodFrame(bytes);
    m_ctx.state.RxHex += QString::fromStdString(compact);
    m_ctx.state.RxHexSpaced += QString::fromStdString(spaced);

    m_ctx.client.flipActivityLamp();
    m_handleReply();
    m_ctx.client.showTimeouts(0);
    m_ctx.state.TimeoutCount = 0;  // the display and the count always agree
}
