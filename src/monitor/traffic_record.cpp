/*
 * Keeps the newest traffic entries in a ring of fixed capacity and turns them into table text.
 * Each entry gets a sequence number that only grows: `m_first` is the oldest kept, a row is
 * `m_first + row`, and its slot is that number modulo the capacity. The error index stores
 * sequence numbers too, so it stays valid as the ring wraps. Callers must make room with
 * dropOldest before append, because append never evicts anything. `entryFor` caps each event's
 * frame and request text before it is stored.
 */
#include "monitor/traffic_record.h"

#include "frames/conversions.h"
#include "serial/network_texts.h"

#include <QDateTime>
#include <algorithm>
#include <cstdint>
#include <span>

// The memory bound stated in the header counts on this.
static_assert(sizeof(TrafficEntry) <= 72);

// A capacity of zero or less becomes 1, so the modulo in append and bySequence never divides by
// zero.
TrafficRecord::TrafficRecord(int capacity) : m_capacity(std::max(1, capacity)) {}

TrafficEntry TrafficRecord::entryFor(const LineEvent& event) {
    TrafficEntry entry;
    entry.time = event.time;
    // A 300-byte run of noise keeps its first 256 bytes and is marked truncated, which hexText
    // shows as a trailing ellipsis.
    entry.truncated = event.bytes.size() > kMaxFrameBytes;
    entry.bytes = entry.truncated ? event.bytes.left(kMaxFrameBytes) : event.bytes;
    // left() of a short text shares it, so one request's events keep a single copy. Bytes
    // nobody awaited belong to no request: what the line knew of them stands there instead.
    entry.request = (event.note.isEmpty() ? event.request : event.note).left(kMaxRequestChars);
    // Any negative value becomes -1, which cellText shows as a blank elapsed time. Very large
    // values stop at INT32_MAX so the narrowing cast cannot wrap.
    entry.sinceRequestMs = qint32(std::clamp<qint64>(event.sinceRequestMs, -1, INT32_MAX));
    entry.kind = event.kind;
    // Only the low byte of the code is kept.
    entry.exceptionCode = quint8(event.exceptionCode);
    return entry;
}

// Row 0 is the oldest kept entry: with capacity 100,000 and `m_first` 250,000, row 0 is in slot
// 50,000.
const TrafficEntry& TrafficRecord::at(int row) const { return bySequence(m_first + row); }

const TrafficEntry& TrafficRecord::errorAt(int row) const {
    // `row` indexes the error list, which maps it to a sequence number.
    return bySequence(m_errors[std::size_t(row)]);
}

void TrafficRecord::append(TrafficEntry entry) {
    // In a full ring the new slot is the oldest entry's slot, so appending there would overwrite
    // it.
    Q_ASSERT(m_size < m_capacity);
    const qint64 sequence = m_first + m_size;
    if (entry.isError()) m_errors.push_back(sequence);
    // While the ring fills, the slot equals the vector's size and push_back grows it. With
    // capacity 3, sequence 3 lands in slot 0 and overwrites in place.
    const auto slot = std::size_t(sequence % m_capacity);
    if (slot < m_ring.size())
        m_ring[slot] = std::move(entry);
    else
        m_ring.push_back(std::move(entry));
    ++m_size;
}

int TrafficRecord::dropOldest(int count) {
    count = std::clamp(count, 0, m_size);
    for (int i = 0; i < count; ++i) {
        // Release the frame now rather than when the slot is overwritten.
        TrafficEntry& gone = m_ring[std::size_t((m_first + i) % m_capacity)];
        gone.bytes = QByteArray();
        gone.request = QString();
    }
    // `m_dropped` also grows through countDropped, so it can exceed what this method removed.
    m_first += count;
    m_size -= count;
    m_dropped += count;
    int errors = 0;
    // The index is oldest first, so pruning stops at the first error still kept.
    while (!m_errors.empty() && m_errors.front() < m_first) {
        m_errors.pop_front();
        ++errors;
    }
    return errors;
}

void TrafficRecord::clear() {
    m_ring.clear();
    // Releases the ring's memory, not just its entries.
    m_ring.shrink_to_fit();
    m_errors.clear();
    m_first = 0;
    m_size = 0;
    m_dropped = 0;
}

QString TrafficRecord::columnTitle(int column) {
    switch (column) {
        case Time: return QStringLiteral("时间");
        case Elapsed: return QStringLiteral("耗时");
        case Direction: return QStringLiteral("方向");
        case Data: return QStringLiteral("数据");
        case Verdict: return QStringLiteral("结论");
        case Request: return QStringLiteral("请求");
        default: return {};
    }
}

QString TrafficRecord::cellText(const TrafficEntry& entry, int column) {
    switch (column) {
        case Time: return timeOfDay(entry.time);
        case Elapsed:
            // Sent frames and entries with no request time (-1) leave this cell blank.
            return entry.kind != LineEvent::Kind::Sent && entry.sinceRequestMs >= 0
                       ? QString::number(entry.sinceRequestMs)
                       : QString();
        case Direction:
            switch (entry.kind) {
                case LineEvent::Kind::Sent: return QStringLiteral("发送");
                case LineEvent::Kind::Timeout:
                case LineEvent::Kind::LineLost:
                // Events that carry no frame have no direction.
                case LineEvent::Kind::Abandoned: return {};
                default: return QStringLiteral("接收");
            }
        case Data: return hexText(entry);
        case Verdict: return verdictText(entry);
        case Request: return entry.request;
        default: return {};
    }
}

QString TrafficRecord::hexText(const TrafficEntry& entry) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(entry.bytes.constData());
    QString text = QString::fromStdString(
        frames::spacedHex(std::span<const std::uint8_t>(data, std::size_t(entry.bytes.size()))));
    if (text.endsWith(QLatin1Char(' '))) text.chop(1);
    if (entry.truncated) text += QStringLiteral(" …");
    return text;
}

QString TrafficRecord::verdictText(const TrafficEntry& entry) {
    switch (entry.kind) {
        case LineEvent::Kind::Sent:
        case LineEvent::Kind::Answer: return QStringLiteral("正常");
        case LineEvent::Kind::Exception:
            // The code is padded to two hex digits and upper-cased: code 11 reads "0B".
            return QStringLiteral("异常 %1").arg(entry.exceptionCode, 2, 16, QLatin1Char('0')).toUpper();
        case LineEvent::Kind::Gateway: return network_texts::gatewayFailure(entry.exceptionCode);
        case LineEvent::Kind::CheckFailed: return QStringLiteral("校验错误");
        case LineEvent::Kind::Timeout: return QStringLiteral("超时");
        case LineEvent::Kind::Unexpected: return QStringLiteral("多余字节");
        case LineEvent::Kind::Echo: return QStringLiteral("回显");
        case LineEvent::Kind::LineLost: return QStringLiteral("线路断开");
        case LineEvent::Kind::Abandoned: return QStringLiteral("放弃");
    }
    // Reached only for a kind value outside the cases above.
    return {};
}

QString TrafficRecord::timeOfDay(const QDateTime& time) {
    return time.time().toString(QStringLiteral("HH:mm:ss.zzz"));
}
