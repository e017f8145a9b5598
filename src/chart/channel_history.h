#pragma once
// The channels' values over time, kept outside the chart: the last hour at full rate, older
// data as min/max per time bucket so spikes stay visible. Plain QtCore, no widgets.
//
// Memory is bounded whatever the run's length or poll rate:
//   full rate  <= kFullRateRows rows of 64 bytes            = 11.5 MB
//   older      <= kArchiveBuckets buckets of 344 bytes      =  2.8 MB
// so at most about 14.5 MB for a day-long (or longer) run.
#include <QList>
#include <QPointF>
#include <QtGlobal>
#include <array>
#include <limits>
#include <optional>
#include <vector>

#include "chart/channel_names.h"
#include "chart/channel_sample.h"

class ChannelHistory {
public:
    using Tenths = std::array<qint32, kChannelCount>;
    static constexpr qint32 kAbsent = std::numeric_limits<qint32>::min();
    static constexpr qint64 kFullRateSpanMs = 3600 * 1000;
    // An hour at 50 answers a second, faster than the line allows at 57600 baud.
    static constexpr int kFullRateRows = 180'000;
    static constexpr int kArchiveBuckets = 8192;
    static constexpr qint64 kFirstBucketMs = 1000;

    // Channels 1..count of the sample, those whose box shows a number.
    void add(const ChannelSample& sample);
    // Values in tenths, kAbsent where a channel has nothing new.
    void add(qint64 timeMs, const Tenths& tenths);
    void clear();

    // "25.0" -> 250; empty or not a number -> nothing.
    static std::optional<qint32> parseTenths(const QString& shown);

    bool isEmpty() const { return m_rowCount == 0 && m_archive.empty(); }
    qint64 oldestMs() const;
    qint64 newestMs() const { return m_newestMs; }

    // What to draw for [fromMs, toMs] on pixelWidth pixels, per channel, in time order, values
    // in the units shown (x: ms since the epoch). More points than pixels are reduced to the
    // min and max of each pixel's time slice.
    std::array<QList<QPointF>, kChannelCount> visiblePoints(qint64 fromMs, qint64 toMs,
                                                            int pixelWidth) const;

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
    };

    const Row& row(std::size_t index) const;  // 0 is the oldest
    std::size_t firstRowFrom(qint64 timeMs) const;
    void pushRow(const Row& row);
    void archive(const Row& row);
    void coarsenArchive();

    // Full rate, a ring: grows up to kFullRateRows, then the oldest row makes room.
    std::vector<Row> m_rows;
    std::size_t m_oldestRow = 0;
    std::size_t m_rowCount = 0;
    std::vector<Bucket> m_archive;  // older than m_rows, oldest first
    qint64 m_bucketMs = kFirstBucketMs;
    qint64 m_newestMs = std::numeric_limits<qint64>::min();
};
