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
    m_echoTaken = false;
}

void ReceivePath::expectNothing() {
    m_request.clear();
    m_echoTaken = false;
}

void ReceivePath::onData() {
    const QByteArray chunk = m_serial.input();
    if (chunk.isEmpty()) return;  // an event with nothing behind it says nothing about the line
    m_lastReceiveAt = m_tick.now();
    m_takingIn = true;
    for (char byte : chunk) {
        if (m_count < kBufferSize)
            m_buffer[m_count++] = static_cast<std::uint8_t>(byte);
        else
            m_overflow = true;
        // Taken byte by byte: whatever follows a whole answer starts the next frame.
        examine();
    }
    m_takingIn = false;
    // The tick runs only while a frame is being collected, so an idle line costs nothing.
    if (m_count > 0 && !m_tick.isActive()) m_tick.start();
    // The answer's handler may hand the next request over at once; what came behind the answer
    // is in the buffer by now and is taken off as leftovers then.
    if (m_answerToHand) {
        const QByteArray frame = *std::exchange(m_answerToHand, std::nullopt);
        m_answered(frame);
    }
}

int ReceivePath::echoUnderWayFrom() const {
    if (m_echoTaken || m_lineEchoes == false) return m_count;
    const auto request = byteSpan(m_request);
    const int length = static_cast<int>(request.size());
    for (int from = std::max(0, m_count - length + 1); from < m_count; ++from)
        if (std::equal(m_buffer.begin() + from, m_buffer.begin() + m_count, request.begin())) return from;
    return m_count;
}

void ReceivePath::examine() {
    if (!awaiting() || m_count == 0) return;
    const auto request = byteSpan(m_request);
    const int requestLength = static_cast<int>(request.size());
    if (requestLength < 8) return;
    const bool ownShape = canBeItsOwnAnswer(request);

    // The echo: the request's own bytes, whole, ending with the byte just taken. A function-6
    // write is answered with its own bytes, so its first copy is the echo unless the line is
    // known not to echo; the confirmation is a second copy behind it.
    if (!m_echoTaken && m_count >= requestLength && m_lineEchoes != false) {
        const int at = m_count - requestLength;
        if (std::equal(request.begin(), request.end(), m_buffer.begin() + at)) {
            if (!ownShape) setLineEchoes(true);  // a read's echo is unmistakable
            if (at > 0) m_events.received(LineEvent::Kind::Unexpected, takeFront(at));
            m_echoTaken = true;
            m_events.received(LineEvent::Kind::Echo, takeFront(requestLength));
            return;
        }
    }

    // The awaited answer, at the start or behind stray bytes (noise, the tail of an answer
    // that began before the request went out). Its check code must be good, so stray bytes
    // cannot pass for it; bytes that may still become the echo are not looked into.
    // A whole answer ends with the byte just taken, so it starts where one of the two lengths
    // it can have (its own, or an exception's) puts it.
    const int echoFrom = echoUnderWayFrom();
    const int lengths[] = {static_cast<int>(frames::answerLength(request)), 5};
    for (int length : lengths) {
        const int from = m_count - length;
        if (length <= 0 || from < 0 || from >= echoFrom) continue;
        if (frames::answerShape(request, collected(from)) != frames::AnswerShape::Whole) continue;
        if (from > 0) {
            m_events.received(LineEvent::Kind::Unexpected, takeFront(from));
        } else if (!m_echoTaken) {
            // An answer with nothing before it: this line does not echo.
            setLineEchoes(false);
        }
        // An answer behind an echo that was only presumed (a function-6 write's first copy)
        // tells that the line echoes.
        if (m_echoTaken) setLineEchoes(true);
        completeAnswer();
        return;
    }
}

bool ReceivePath::answerMayFollow() const {
    if (!awaiting()) return false;
    if (echoUnderWayFrom() < m_count) return true;  // the request's own bytes so far: the echo is coming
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
}

void ReceivePath::reset() {
    clearBuffer();
    expectNothing();
    m_answerToHand.reset();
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
    if (m_count == 0) return;
    const qint64 quiet = quietMs();
    if (quiet <= kQuietTicksForFrameEnd) return;
    // The rest of the echo or of the awaited answer may still sit in the adapter.
    if (quiet <= kQuietTicksForUnfinishedAnswer && answerMayFollow()) return;
    completeBySilence();
}

void ReceivePath::completeAnswer() {
    const QByteArray frame = takeFront(m_count);
    m_overflow = false;
    if (frames::isExceptionAnswer(byteSpan(frame)))
        m_events.received(LineEvent::Kind::Exception, frame, static_cast<unsigned char>(frame[2]));
    else
        m_events.received(LineEvent::Kind::Answer, frame);
    expectNothing();
    // Handed on once the rest of the read is in (see onData).
    if (m_takingIn)
        m_answerToHand = frame;
    else
        m_answered(frame);
}

void ReceivePath::completeBySilence() {
    // The frame leaves the buffer before it is handled: bytes after it belong to the next one.
    const bool good = !m_overflow && frames::checkCRC(collected());
    const QByteArray bytes = takeFront(m_count);
    m_overflow = false;
    if (good) {
        // Good, but not the awaited request's answer (another station, another function, a
        // late answer): bytes nobody awaited, and the request keeps waiting.
        if (!m_unawaited || !m_unawaited(bytes)) m_events.received(LineEvent::Kind::Unexpected, bytes);
        return;
    }
    // Damaged bytes with nothing awaited answer nothing: bytes nobody awaited, not a failed
    // answer.
    m_events.received(awaiting() || expecting() ? LineEvent::Kind::CheckFailed : LineEvent::Kind::Unexpected, bytes);
    m_damaged(bytes);
}
