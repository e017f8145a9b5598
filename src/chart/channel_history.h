#pragma once
// The channels' values over time, kept outside the chart: the newest answers at full rate (an
// hour at up to 50 a second), older data as min/max per time bucket so spikes stay visible.
// Plain QtCore, no widgets.
//
// Memory is bounded whatever the run's length or poll rate:
//   full rate  <= kFullRateRows rows of 64 bytes            = 11.5 MB
//   older      <= kArchiveBuckets buckets of 352 bytes      =  2.9 MB
//   gaps       <= one time (8 bytes) per row that follows a gap, in practice a few
// so at most about 14.5 MB for a day-long (or longer) run.
#include <QList>
#include <QPointF>
#include <QtGlobal>
#include <array>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

#include "chart/channel_names.h"
#include "common/channel_sample.h"

class ChannelHistory {
public:
    using Tenths = std::array<qint32, kChannelCount>;
    static constexpr qint32 kAbsent = std::numeric_limits<qint32>::min();
    static constexpr qint64 kFullRateSpanMs = 3600 * 1000;
    // An hour at 50 answers a second; at 1 ms polling at 57600 baud (about 120 a second) the
    // last 25 minutes, older answers going to the buckets. The bound is on memory, not time.
    static constexpr int kFullRateRows = 180'000;
    static constexpr int kArchiveBuckets = 8192;
    static constexpr qint64 kFirstBucketMs = 1000;
    // A sample coming more than kGapIntervals typical intervals (and at least kMinGapMs) after
    // the one before follows a gap: a lost line, time-outs. The curves are not drawn across it.
    // The typical interval is learnt from the last samples, so a changed poll interval is taken
    // up after a few of them.
    static constexpr int kGapIntervals = 4;
    static constexpr qint64 kMinGapMs = 500;
    static constexpr qint64 kNoGap = std::numeric_limits<qint64>::min();

    // The sample's registers 0..13 (the module's channels), those whose box shows a number, at
    // the sample's time, each on its register's curve; registers beyond are not kept.
    void add(const ChannelSample& sample);
    // The same, placed at timeMs (the chart places samples on a monotonic clock).
    void add(qint64 timeMs, const ChannelSample& sample);
    // Values in tenths by register, kAbsent where a channel has nothing new.
    void add(qint64 timeMs, const Tenths& tenths);
    void clear();

    // "25.0" -> 250; empty or not a number -> nothing.
    static std::optional<qint32> parseTenths(const QString& shown);

    bool isEmpty() const { return m_rowCount == 0 && m_archive.empty(); }
    qint64 oldestMs() const;
    qint64 newestMs() const { return m_newestMs; }
    // The median time between the last few samples kept at full rate; 0 with fewer than two.
    qint64 typicalIntervalMs() const;

    // What to draw for [fromMs, toMs] on pixelWidth pixels, per channel, in time order, values
    // in the units shown (x: ms since the epoch). More points than pixels are reduced to the
    // min and max of each pixel's time slice. Any window is answered, however wide or far off.
    // gapStarts, when given, gets the times in the window where the curves start again after a
    // gap, in order (at most one per pixel): a point at or after one begins a new piece.
    std::array<QList<QPointF>, kChannelCount> visiblePoints(
        qint64 fromMs, qint64 toMs, int pixelWidth, std::vector<qint64>* gapStarts = nullptr) const;

    std::size_t fullRateRows() const { return m_rowCount; }
    std::size_t archiveBuckets() const { return m_archive.size(); }
    qint64 archiveBucketMs() const { return m_bucketMs; }

private:
    struct Row {
        qint64 timeMs;
        Tenths tenths;
    };
    struct Extreme {
        qint64 minTimeMs = 0;
        qint64 maxTimeMs = 0;
        qint32 min = std::numeric_limits<qint32>::max();
        qint32 max = std::numeric_limits<qint32>::min();
        bool present() const { return min <= max; }
        void take(qint64 timeMs, qint32 value);
        void take(const Extreme& other);
    };
    struct Bucket {
        qint64 startMs;
        std::array<Extreme, kChannelCount> channels;
        qint64 gapStartMs = kNoGap;  // the last sample in it that followed a gap
    };

    const Row& row(std::size_t index) const;         // 0 is the oldest
    std::size_t firstRowFrom(qint64 timeMs) const;   // the first row at or after timeMs
    std::size_t firstRowAfter(qint64 timeMs) const;  // the first row after timeMs
    void pushRow(const Row& row);
    void archive(const Row& row);
    void coarsenArchive();

    // Full rate, a ring: grows up to kFullRateRows, then the oldest row makes room.
    std::vector<Row> m_rows;
    std::size_t m_oldestRow = 0;
    std::size_t m_rowCount = 0;
    std::deque<qint64> m_gapStarts;  // rows that follow a gap, oldest first
    std::vector<Bucket> m_archive;   // older than m_rows, oldest first
    qint64 m_bucketMs = kFirstBucketMs;
    qint64 m_newestMs = std::numeric_limits<qint64>::min();
};
