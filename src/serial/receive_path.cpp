#include "serial/receive_path.h"

#include "common/byte_span.h"
#include "frames/conversions.h"
#include "frames/crc.h"

#include <algorithm>

namespace {

// A function-6 write is answered with the request itself, so its echo and its confirmation
// look alike. Every other request's answer has another shape than the request.
bool canBeItsOwnAnswer(std::span<const std::uint8_t> request) {
    return frames::answerShape(request, request) == frames::AnswerShape::Whole;
}

}  // namespace

ReceivePath::ReceivePath(ToolContext& ctx, ReplyHandler handleReply)
    : m_ctx(ctx), m_handleReply(std::move(handleReply)) {
    m_ctx.takeLeftovers = [this] { takeLeftovers(); };
}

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
        examine();
    }
    // Timer1 only runs while a frame is being collected, so an idle line costs nothing.
    if (m_count > 0 && !m_ctx.timers.Timer1->isActive()) m_ctx.timers.Timer1->start();
}

bool ReceivePath::awaiting() const {
    return !m_overflow && m_ctx.state.PendingReq != Pending::None;
}

void ReceivePath::examine() {
    if (!awaiting() || m_count == 0) return;
    const auto request = byteSpan(m_ctx.state.AwaitedRequest);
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
            // write's is not: on a line not known to echo, the request's bytes coming back
            // are the module's confirmation; on one known to echo, its echo, and the
            // confirmation follows.
            if (!canBeItsOwnAnswer(request) || m_lineEchoes) {
                setLineEchoes(true);
                m_echoTaken = true;
                m_ctx.events.received(LineEvent::Kind::Echo, takeFront(requestLength));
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
            m_ctx.events.received(LineEvent::Kind::Unexpected, takeFront(from));
        } else if (!m_echoTaken && !canBeItsOwnAnswer(request)) {
            setLineEchoes(false);  // an answer with no echo before it: this line does not echo
        }
        completeFrame();
        return;
    }
}

bool ReceivePath::answerMayFollow() const {
    if (!awaiting()) return false;
    if (!m_echoJudged) return true;  // the request's own bytes so far: the echo is coming
    const auto request = byteSpan(m_ctx.state.AwaitedRequest);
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

void ReceivePath::reset() {
    m_count = 0;
    m_overflow = false;
    m_quietTicks = 0;
    m_echoJudged = false;
    m_echoTaken = false;
}

void ReceivePath::takeLeftovers() {
    // Bytes the control holds but has not announced yet are on the line as well.
    QByteArray leftovers = takeFront(m_count) + m_ctx.serial.input();
    reset();
    if (!leftovers.isEmpty()) m_ctx.events.received(LineEvent::Kind::Unexpected, leftovers);
}

void ReceivePath::setLineEchoes(bool echoes) {
    if (echoes == m_lineEchoes) return;
    m_lineEchoes = echoes;
    m_ctx.events.setLineEchoes(echoes);
}

void ReceivePath::countLateAnswerTick() {
    auto& state = m_ctx.state;
    if (!state.awaitingLateAnswer()) return;
    ++state.LateAnswerTicks;
    const bool quiet =
        m_count == 0 && std::min(m_quietTicks, state.LateAnswerTicks) >= kQuietTicksForLateAnswer;
    if (quiet || state.LateAnswerTicks >= kLongestLateAnswerWait) state.LateAnswerTicks = -1;
}

void ReceivePath::tick() {
    ++m_quietTicks;
    countLateAnswerTick();
    if (m_count == 0) {
        if (!m_ctx.state.awaitingLateAnswer()) m_ctx.timers.Timer1->stop();
        return;
    }
    if (m_quietTicks <= kQuietTicksForFrameEnd) return;
    // The rest of the echo or of the awaited answer may still sit in the adapter.
    if (m_quietTicks <= kQuietTicksForUnfinishedAnswer && answerMayFollow()) return;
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
    const bool good = !m_overflow && frames::checkCRC(collected());
    const QByteArray bytes = takeFront(m_count);
    m_overflow = false;

    if (!good) {
        // Damaged bytes with nothing awaited answer nothing: bytes nobody awaited, not a
        // failed answer. The box is shown either way.
        const bool awaited = m_ctx.state.PendingReq != Pending::None;
        m_ctx.events.received(awaited ? LineEvent::Kind::CheckFailed : LineEvent::Kind::Unexpected, bytes);
        // The awaited request stays awaited: the watchdog abandons it in time.
        m_ctx.message(Notice::CheckFailed, texts::kCrcError);
        return;
    }
    reportGoodFrame(bytes);
    m_ctx.state.RxHex += QString::fromStdString(frames::compactHex(byteSpan(bytes)));
    m_ctx.state.RxHexSpaced += QString::fromStdString(frames::spacedHex(byteSpan(bytes)));

    m_ctx.client.flipActivityLamp();
    m_handleReply();
    m_ctx.client.showTimeouts(0);
    m_ctx.state.TimeoutCount = 0;  // the display and the count always agree
}
