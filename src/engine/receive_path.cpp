#include "engine/receive_path.h"

#include "common/byte_span.h"
#include "frames/answer_shape.h"
#include "frames/crc.h"

#include <algorithm>

namespace {

// A function-6 write is answered with the request itself, so its echo and its confirmation
// look alike. Every other request's answer has another shape than the request.
bool canBeItsOwnAnswer(std::span<const std::uint8_t> request) {
    return frames::answerShape(request, request) == frames::AnswerShape::Whole;
}

}  // namespace

ReceivePath::ReceivePath(SerialControl& serial, Timer& tick, LineEvents& events, FrameHandler answered,
                         FrameHandler damaged)
    : m_serial(serial), m_tick(tick), m_events(events), m_answered(std::move(answered)), m_damaged(std::move(damaged)) {}

void ReceivePath::expect(const QByteArray& request) {
    m_request = request;
    m_echoJudged = false;
    m_echoTaken = false;
}

void ReceivePath::expectNothing() {
    m_request.clear();
    m_echoJudged = false;
    m_echoTaken = false;
}

void ReceivePath::onData() {
    const QByteArray chunk = m_serial.input();
    if (chunk.isEmpty()) return;  // an event with nothing behind it says nothing about the line
    m_quietTicks = 0;
    for (char byte : chunk) {
        if (m_count < kBufferSize)
            m_buffer[m_count++] = static_cast<std::uint8_t>(byte);
        else
            m_overflow = true;
        // Taken byte by byte: whatever follows a whole answer starts the next frame.
        examine();
    }
    // The tick runs only while a frame is being collected, so an idle line costs nothing.
    if (m_count > 0 && !m_tick.isActive()) m_tick.start();
}

void ReceivePath::examine() {
    if (!awaiting() || m_count == 0) return;
    const auto request = byteSpan(m_request);
    const int requestLength = static_cast<int>(request.size());
    if (requestLength < 8) return;

    if (!m_echoJudged) {
        const int n = std::min(m_count, requestLength);
        if (!std::equal(request.begin(), request.begin() + n, m_buffer.begin())) {
            m_echoJudged = true;  // not the request: an answer or stray bytes
        } else if (m_count < requestLength) {
            return;  // the echo so far, or the answer's first bytes: the next bytes tell
        } else {
            m_echoJudged = true;
            // A read's echo is unmistakable and tells that the line echoes. A function-6
            // write's is not: the engine learns the line's echo before the first one, so on a
            // line that echoes this is the echo and the confirmation follows.
            if (!canBeItsOwnAnswer(request) || m_lineEchoes.value_or(false)) {
                setLineEchoes(true);
                m_echoTaken = true;
                m_events.received(LineEvent::Kind::Echo, takeFront(requestLength));
                return;
            }
        }
    }

    // The awaited answer, at the start or behind stray bytes (noise, the tail of an answer
    // that began before the request went out). Its check code must be good, so stray bytes
    // cannot pass for it.
    for (int from = 0; from < m_count; ++from) {
        if (frames::answerShape(request, collected(from)) != frames::AnswerShape::Whole) continue;
        if (from > 0) {
            m_events.received(LineEvent::Kind::Unexpected, takeFront(from));
        } else if (!m_echoTaken && !canBeItsOwnAnswer(request)) {
            setLineEchoes(false);  // an answer with no echo before it: this line does not echo
        }
        completeAnswer();
        return;
    }
}

bool ReceivePath::answerMayFollow() const {
    if (!awaiting()) return false;
    if (!m_echoJudged) return true;  // the request's own bytes so far: the echo is coming
    const auto request = byteSpan(m_request);
    for (int from = 0; from < m_count; ++from)
        if (frames::answerShape(request, collected(from)) == frames::AnswerShape::Beginning) return true;
    return false;
}

QByteArray ReceivePath::takeFront(int n) {
    n = std::clamp(n, 0, m_count);
    QByteArray bytes(reinterpret_cast<const char*>(m_buffer.data()), n);
    std::copy(m_buffer.begin() + n, m_buffer.begin() + m_count, m_buffer.begin());
    m_count -= n;
    if (m_count == 0) m_overflow = false;
    return bytes;
}

void ReceivePath::clearBuffer() {
    m_count = 0;
    m_overflow = false;
    m_quietTicks = 0;
}

void ReceivePath::reset() {
    clearBuffer();
    expectNothing();
    m_lineEchoes.reset();
}

void ReceivePath::takeLeftovers() {
    // Bytes the control holds but has not announced yet are on the line as well.
    QByteArray leftovers = takeFront(m_count) + m_serial.input();
    clearBuffer();
    if (!leftovers.isEmpty()) m_events.received(LineEvent::Kind::Unexpected, leftovers);
}

void ReceivePath::setLineEchoes(bool echoes) {
    if (m_lineEchoes == echoes) return;
    m_lineEchoes = echoes;
    m_events.setLineEchoes(echoes);
}

void ReceivePath::forgetLineEchoes() {
    m_lineEchoes.reset();
    m_events.setLineEchoes(false);
}

void ReceivePath::tick() {
    ++m_quietTicks;
    if (m_count == 0) return;
    if (m_quietTicks <= kQuietTicksForFrameEnd) return;
    // The rest of the echo or of the awaited answer may still sit in the adapter.
    if (m_quietTicks <= kQuietTicksForUnfinishedAnswer && answerMayFollow()) return;
    completeBySilence();
}

void ReceivePath::completeAnswer() {
    m_quietTicks = 0;
    const QByteArray frame = takeFront(m_count);
    m_overflow = false;
    constexpr int kExceptionBit = 0x80;
    if (frame.size() == 5 && (static_cast<unsigned char>(frame[1]) & kExceptionBit))
        m_events.received(LineEvent::Kind::Exception, frame, static_cast<unsigned char>(frame[2]));
    else
        m_events.received(LineEvent::Kind::Answer, frame);
    expectNothing();
    m_answered(frame);
}

void ReceivePath::completeBySilence() {
    m_quietTicks = 0;
    // The frame leaves the buffer before it is handled: bytes after it belong to the next one.
    const bool good = !m_overflow && frames::checkCRC(collected());
    const QByteArray bytes = takeFront(m_count);
    m_overflow = false;
    if (good) {
        // Good, but not the awaited request's answer (another station, another function, a
        // late answer): bytes nobody awaited, and the request keeps waiting.
        m_events.received(LineEvent::Kind::Unexpected, bytes);
        if (m_unawaited) m_unawaited(bytes);
        return;
    }
    // Damaged bytes with nothing awaited answer nothing: bytes nobody awaited, not a failed
    // answer.
    m_events.received(awaiting() || expecting() ? LineEvent::Kind::CheckFailed : LineEvent::Kind::Unexpected, bytes);
    m_damaged(bytes);
}
