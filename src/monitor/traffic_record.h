#pragma once
// The traffic record's storage: the newest events in a ring of fixed capacity, the oldest
// dropped, with an index of the error events kept alongside so "errors only" needs no scan.
//
// Memory bound: at most kCapacity (100,000) entries. An entry is 72 bytes plus its frame
// (at most kMaxFrameBytes = 256 bytes, in its own allocation of about 300 bytes) plus its
// request text (capped at kMaxRequestChars; shared between the events of one request when the
// sender reuses the text). Worst case about 100,000 x (64 + 300 + 150) B = 52 MB; with real
// frames (8 to 37 bytes) about 15 MB.
#include "engine/line_event.h"

#include <QDateTime>
#include <QString>
#include <deque>
#include <vector>

struct TrafficEntry {
    // As the event had it: a local time is shown without any time-zone lookup.
    QDateTime time;
    QByteArray bytes;   // at most kMaxFrameBytes
    // The request in words; for bytes nobody awaited, what the line knew of them (a gateway's
    // late answer: "迟到 2.5 s（事务号 17）"), when it knew anything.
    QString request;
    qint32 sinceRequestMs = -1;
    LineEvent::Kind kind = LineEvent::Kind::Sent;
    quint8 exceptionCode = 0;
    bool truncated = false;  // the frame was longer than kMaxFrameBytes

    bool isError() const { return LineEvent::isErrorKind(kind); }
};

class TrafficRecord {
public:
    static constexpr int kCapacity = 100'000;
    // A MODBUS RTU frame is at most 256 bytes; longer runs of noise are cut there.
    static constexpr int kMaxFrameBytes = 256;
    static constexpr int kMaxRequestChars = 64;

    enum Column { Time, Elapsed, Direction, Data, Verdict, Request, ColumnCount };

    explicit TrafficRecord(int capacity = kCapacity);

    static TrafficEntry entryFor(const LineEvent& event);

    int capacity() const { return m_capacity; }
    int size() const { return m_size; }
    const TrafficEntry& at(int row) const;  // 0 is the oldest kept
    int errorCount() const { return int(m_errors.size()); }
    const TrafficEntry& errorAt(int row) const;  // 0 is the oldest kept error
    qint64 droppedCount() const { return m_dropped; }

    void append(TrafficEntry entry);  // the ring must not be full
    // Drops the oldest `count` entries; returns how many of them were errors.
    int dropOldest(int count);
    void countDropped(qint64 count) { m_dropped += count; }
    void clear();

    static QString columnTitle(int column);
    static QString cellText(const TrafficEntry& entry, int column);
    static QString hexText(const TrafficEntry& entry);   // "01 03 00 00 00 04 44 09"
    static QString verdictText(const TrafficEntry& entry);
    static QString timeOfDay(const QDateTime& time);     // "10:15:02.123"

private:
    const TrafficEntry& bySequence(qint64 sequence) const {
        return m_ring[std::size_t(sequence % m_capacity)];
    }

    int m_capacity;
    std::vector<TrafficEntry> m_ring;  // grows to the capacity, then is overwritten in place
    qint64 m_first = 0;                // sequence number of the oldest kept entry
    int m_size = 0;
    std::deque<qint64> m_errors;  // sequence numbers of the kept errors, oldest first
    qint64 m_dropped = 0;
};
