#include "serial/gateway_line.h"

#include "common/byte_span.h"
#include "serial/network_texts.h"

namespace {
QByteArray toBytes(const frames::mbap::Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}
}  // namespace

GatewayLine::GatewayLine(SerialControl& stream, QObject* parent) : SerialControl(parent), m_stream(stream) {
    m_steady.start();
    connect(&m_stream, &SerialControl::onComm, this, &GatewayLine::onStreamComm);
    connect(&m_stream, &SerialControl::lineLost, this, [this] {
        forgetStream();
        emit lineLost();
    });
}

bool GatewayLine::setPortOpen(bool open) {
    // A new connection or none: half an ADU or an answer of the old one is nobody's.
    if (open != m_stream.portOpen()) forgetStream();
    return m_stream.setPortOpen(open);
}

void GatewayLine::forgetStream() {
    m_reader.clear();
    m_answers.clear();
    for (Request& r : m_requests)
        if (r.endedMs < 0) r.endedMs = now();
}

bool GatewayLine::output(const QByteArray& frame) {
    if (!m_stream.portOpen()) return false;
    const quint16 transaction = m_nextTransaction;
    const auto adu = frames::mbap::requestAdu(byteSpan(frame), transaction);
    if (adu.empty()) return false;
    requestEnded();  // the one before is over, answered or not
    if (!m_stream.output(toBytes(adu))) return false;
    ++m_nextTransaction;
    m_requests.push_back({transaction, static_cast<unsigned char>(frame[0]), -1, false});
    if (m_requests.size() > kRememberedRequests) m_requests.pop_front();
    return true;
}

QByteArray GatewayLine::input() {
    // Whatever the stream holds but has not announced yet is cut into ADUs first.
    pull();
    return std::exchange(m_answers, QByteArray());
}

void GatewayLine::pull() {
    if (!m_stream.portOpen()) return;
    const QByteArray more = m_stream.input();
    if (more.isEmpty()) return;
    m_reader.feed(byteSpan(more));
    while (auto item = m_reader.next()) {
        if (item->kind == frames::mbap::AduReader::Item::Kind::Whole) {
            take(item->adu);
            continue;
        }
        const QString why = item->protocol != 0 ? network_texts::badProtocol(item->protocol)
                                                : network_texts::badLength(item->length);
        emit unawaitedBytes(toBytes(item->bytes), why);
    }
}

void GatewayLine::requestEnded() {
    if (!m_requests.empty() && m_requests.back().endedMs < 0) m_requests.back().endedMs = now();
}

void GatewayLine::take(const frames::mbap::Adu& adu) {
    const QByteArray frame = toBytes(frames::mbap::rtuFrame(adu));
    auto it = m_requests.rbegin();
    while (it != m_requests.rend() && it->transaction != adu.transaction) ++it;
    if (it == m_requests.rend()) return emit unawaitedBytes(frame, network_texts::unknownTransaction(adu.transaction));
    if (adu.unit != it->unit) return emit unawaitedBytes(frame, network_texts::otherUnit(adu.unit, it->unit));
    if (it->answered) return emit unawaitedBytes(frame, network_texts::repeatedAnswer(adu.transaction));
    it->answered = true;
    // Late by any margin is late: the request it answers is over, and the next one's answer
    // carries the next transaction id.
    if (it->endedMs >= 0) return emit unawaitedBytes(frame, network_texts::lateAnswer(now() - it->endedMs, adu.transaction));
    m_answers += frame;
}

void GatewayLine::onStreamComm() {
    switch (m_stream.commEvent()) {
        case TransmissionDone: return raise(TransmissionDone);
        case DataReceived:
            // Only whole answers to the request out are data for the engine.
            pull();
            if (!m_answers.isEmpty()) raise(DataReceived);
            return;
        default: return;
    }
}

void GatewayLine::raise(CommEvent event) {
    m_event = event;
    emit onComm();
}
