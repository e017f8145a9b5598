#include "chart/channel_history.h"

#include <algorithm>

namespace {

qint64 floorTo(qint64 timeMs, qint64 widthMs) {
    const qint64 q = timeMs / widthMs;
    return (q * widthMs > timeMs ? q - 1 : q) * widthMs;
}

void appendExtreme(QList<QPointF>& points, qint64 firstMs, qint32 first, qint64 secondMs,
                   qint32 second) {
    points.append(QPointF(double(firstMs), first / 10.0));
    if (secondMs != firstMs || second != first)
        points.append(QPointF(double(secondMs), second / 10.0));
}

}  // namespace

void ChannelHistory::Extreme::take(qint64 timeMs, qint32 value) {
    if (value < min) {
        min = value;
        minTimeMs = timeMs;
    }
    if (value > max) {
        max = value;
        maxTimeMs = timeMs;
    }
}

void ChannelHistory::Extreme::take(const Extreme& other) {
    if (!other.present()) return;
    take(other.minTimeMs, other.min);
    take(other.maxTimeMs, other.max);
}

std::optional<qint32> ChannelHistory::parseTenths(const QString& shown) {
    // The boxes show a fixed-point decimal ("-3276.8"); reading it by hand is exact and several
    // times cheaper than QString::toDouble, which matters at 14 boxes per answer.
    const QString text = shown.trimmed();
    qsizetype i = 0;
    const bool negative = i < text.size() && text[i] == QLatin1Char('-');
    if (negative || (i < text.size() && text[i] == QLatin1Char('+'))) ++i;
    qint64 tenths = 0;
    int integerDigits = 0;
    for (; i < text.size() && text[i].isDigit() && integerDigits < 9; ++i, ++integerDigits)
        tenths = tenths * 10 + text[i].digitValue();
    tenths *= 10;
    int fractionDigits = 0;
    if (i < text.size() && text[i] == QLatin1Char('.')) {
        for (++i; i < text.size() && text[i].isDigit(); ++i, ++fractionDigits) {
            if (fractionDigits == 0)
                tenths += text[i].digitValue();
            else if (fractionDigits == 1 && text[i].digitValue() >= 5)
                ++tenths;  // round half up
        }
    }
    if (i != text.size() || integerDigits + fractionDigits == 0) return std::nullopt;
    return qint32(negative ? -tenths : tenths);
}

void ChannelHistory::add(const ChannelSample& sample) {
    add(sample.time.toMSecsSinceEpoch(), sample);
}

void ChannelHistory::add(qint64 timeMs, const ChannelSample& sample) {
    // Box i holds register firstAddress + i: each value goes to its register's curve, so a read
    // at address 20 does not land in the first channel's. Registers past 13 have no curve.
    Tenths tenths;
    tenths.fill(kAbsent);
    const int count = std::clamp(sample.count, 0, kChannelCount);
    bool any = false;
    for (int box = 0; box < count; ++box) {
        const int reg = sample.firstAddress + box;
        if (reg < 0 || reg >= kChannelCount) continue;
        if (const auto value = parseTenths(sample.shown[box])) {
            tenths[reg] = *value;
            any = true;
        }
    }
    if (any) add(timeMs, tenths);
}

void ChannelHistory::add(qint64 timeMs, const Tenths& tenths) {
    // Times only go forward (the chart's clock is monotonic); a caller's clock set back must
    // still not break the time order the queries rely on.
    timeMs = std::max(timeMs, m_newestMs);
    // The second sample gives the first interval; gaps are judged from the third on.
    if (m_rowCount >= 2 &&
        timeMs - m_newestMs > std::max(kMinGapMs, kGapIntervals * typicalIntervalMs()))
        m_gapStarts.push_back(timeMs);
    m_newestMs = timeMs;
    while (m_rowCount > 0 &&
           (m_rowCount == std::size_t(kFullRateRows) || row(0).timeMs < timeMs - kFullRateSpanMs)) {
        archive(row(0));
        m_oldestRow = m_oldestRow + 1 == m_rows.size() ? 0 : m_oldestRow + 1;
        --m_rowCount;
    }
    pushRow(Row{timeMs, tenths});
}

const ChannelHistory::Row& ChannelHistory::row(std::size_t index) const {
    index += m_oldestRow;
    return m_rows[index < m_rows.size() ? index : index - m_rows.size()];
}

std::size_t ChannelHistory::firstRowFrom(qint64 timeMs) const {
    std::size_t low = 0, high = m_rowCount;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (row(mid).timeMs < timeMs)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

std::size_t ChannelHistory::firstRowAfter(qint64 timeMs) const {
    // Not firstRowFrom(timeMs + 1): the window's end may be the largest time there is.
    std::size_t low = 0, high = m_rowCount;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (row(mid).timeMs <= timeMs)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

qint64 ChannelHistory::typicalIntervalMs() const {
    if (m_rowCount < 2) return 0;
    std::array<qint64, 8> intervals{};
    const std::size_t n = std::min<std::size_t>(intervals.size(), m_rowCount - 1);
    for (std::size_t i = 0; i < n; ++i)
        intervals[i] = row(m_rowCount - 1 - i).timeMs - row(m_rowCount - 2 - i).timeMs;
    std::nth_element(intervals.begin(), intervals.begin() + n / 2, intervals.begin() + n);
    return intervals[n / 2];
}

void ChannelHistory::pushRow(const Row& newRow) {
    if (m_rowCount < m_rows.size()) {
        std::size_t index = m_oldestRow + m_rowCount;
        m_rows[index < m_rows.size() ? index : index - m_rows.size()] = newRow;
    } else {
        // Full ring below the bound: straighten it and grow, never past the bound.
        std::rotate(m_rows.begin(), m_rows.begin() + m_oldestRow, m_rows.end());
        m_oldestRow = 0;
        // The whole bound at once: its pages become resident only as rows are written, while
        // growing by doubling would copy the rows and hold both copies (8 MB more at the end).
        if (m_rows.capacity() == 0) m_rows.reserve(std::size_t(kFullRateRows));
        m_rows.push_back(newRow);
    }
    ++m_rowCount;
}

void ChannelHistory::clear() {
    m_rows = {};
    m_oldestRow = 0;
    m_rowCount = 0;
    m_archive.clear();
    m_gapStarts.clear();
    m_bucketMs = kFirstBucketMs;
    m_newestMs = std::numeric_limits<qint64>::min();
}

qint64 ChannelHistory::oldestMs() const {
    if (!m_archive.empty()) {
        qint64 oldest = m_archive.front().startMs + m_bucketMs;
        for (const Extreme& e : m_archive.front().channels)
            if (e.present()) oldest = std::min({oldest, e.minTimeMs, e.maxTimeMs});
        return oldest;
    }
    return m_rowCount == 0 ? m_newestMs : row(0).timeMs;
}

void ChannelHistory::archive(const Row& old) {
    // Rows come in time order: only a row past the last bucket's end needs a new one.
    if (m_archive.empty() || old.timeMs >= m_archive.back().startMs + m_bucketMs) {
        // Room for the bound and the one over it at once: growing by doubling would take twice.
        if (m_archive.capacity() == 0) m_archive.reserve(std::size_t(kArchiveBuckets) + 1);
        m_archive.push_back(Bucket{floorTo(old.timeMs, m_bucketMs), {}});
        if (m_archive.size() > std::size_t(kArchiveBuckets)) coarsenArchive();
    }
    Bucket& bucket = m_archive.back();
    while (!m_gapStarts.empty() && m_gapStarts.front() <= old.timeMs) {
        bucket.gapStartMs = m_gapStarts.front();
        m_gapStarts.pop_front();
    }
    for (int channel = 0; channel < kChannelCount; ++channel)
        if (old.tenths[channel] != kAbsent)
            bucket.channels[channel].take(old.timeMs, old.tenths[channel]);
}

void ChannelHistory::coarsenArchive() {
    // Doubling the bucket width until half the room is free keeps the bound for any run length
    // and leaves room for many more buckets before the next pass.
    while (m_archive.size() > std::size_t(kArchiveBuckets / 2)) {
        m_bucketMs *= 2;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < m_archive.size(); ++i) {
            const qint64 start = floorTo(m_archive[i].startMs, m_bucketMs);
            if (kept > 0 && m_archive[kept - 1].startMs == start) {
                for (int channel = 0; channel < kChannelCount; ++channel)
                    m_archive[kept - 1].channels[channel].take(m_archive[i].channels[channel]);
                m_archive[kept - 1].gapStartMs =
                    std::max(m_archive[kept - 1].gapStartMs, m_archive[i].gapStartMs);
            } else {
                m_archive[kept] = m_archive[i];
                m_archive[kept].startMs = start;
                ++kept;
            }
        }
        m_archive.resize(kept);
    }
}

std::array<QList<QPointF>, kChannelCount> ChannelHistory::visiblePoints(
    qint64 fromMs, qint64 toMs, int pixelWidth, std::vector<qint64>* gapStarts) const {
    std::array<QList<QPointF>, kChannelCount> points;
    if (gapStarts) gapStarts->clear();
    if (toMs < fromMs) return points;
    pixelWidth = std::max(pixelWidth, 1);

    const auto firstBucket =
        std::partition_point(m_archive.begin(), m_archive.end(),
                             [&](const Bucket& b) { return b.startMs + m_bucketMs <= fromMs; });
    const auto endBucket = std::partition_point(firstBucket, m_archive.end(),
                                                [&](const Bucket& b) { return b.startMs <= toMs; });
    const std::size_t firstRow = firstRowFrom(fromMs);
    const std::size_t endRow = firstRowAfter(toMs);
    const auto inWindow = [&](qint64 timeMs) { return timeMs >= fromMs && timeMs <= toMs; };
    const qint64 candidates = 2 * (endBucket - firstBucket) + (endRow - firstRow);
    if (gapStarts) {
        for (auto b = firstBucket; b != endBucket; ++b)
            if (inWindow(b->gapStartMs)) gapStarts->push_back(b->gapStartMs);
        for (auto g = std::lower_bound(m_gapStarts.begin(), m_gapStarts.end(), fromMs);
             g != m_gapStarts.end() && *g <= toMs; ++g)
            gapStarts->push_back(*g);
    }

    if (candidates <= 2 * qint64(pixelWidth)) {
        for (int channel = 0; channel < kChannelCount; ++channel) {
            QList<QPointF>& out = points[channel];
            for (auto b = firstBucket; b != endBucket; ++b) {
                const Extreme& e = b->channels[channel];
                if (!e.present()) continue;
                const bool minFirst = e.minTimeMs <= e.maxTimeMs;
                const qint64 t1 = minFirst ? e.minTimeMs : e.maxTimeMs;
                const qint64 t2 = minFirst ? e.maxTimeMs : e.minTimeMs;
                const qint32 v1 = minFirst ? e.min : e.max;
                const qint32 v2 = minFirst ? e.max : e.min;
                if (inWindow(t1) && inWindow(t2))
                    appendExtreme(out, t1, v1, t2, v2);
                else if (inWindow(t1))
                    out.append(QPointF(double(t1), v1 / 10.0));
                else if (inWindow(t2))
                    out.append(QPointF(double(t2), v2 / 10.0));
            }
            for (std::size_t i = firstRow; i < endRow; ++i)
                if (const Row& r = row(i); r.tenths[channel] != kAbsent)
                    out.append(QPointF(double(r.timeMs), r.tenths[channel] / 10.0));
        }
        return points;
    }

    // One pass over the data for all channels: one min/max slot per pixel column. The window
    // may be as wide as qint64 allows: its width is taken unsigned (exact, as to >= from) and
    // the column in double, which is exact for any window shorter than a year.
    const double spanMs = double(quint64(toMs) - quint64(fromMs)) + 1.0;
    std::vector<std::array<Extreme, kChannelCount>> columns(pixelWidth);
    const auto column = [&](qint64 timeMs) {
        const double offsetMs = double(quint64(timeMs) - quint64(fromMs));
        return std::clamp(qint64(offsetMs * pixelWidth / spanMs), qint64(0),
                          qint64(pixelWidth - 1));
    };
    for (auto b = firstBucket; b != endBucket; ++b) {
        for (int channel = 0; channel < kChannelCount; ++channel) {
            const Extreme& e = b->channels[channel];
            if (!e.present()) continue;
            if (inWindow(e.minTimeMs))
                columns[column(e.minTimeMs)][channel].take(e.minTimeMs, e.min);
            if (inWindow(e.maxTimeMs))
                columns[column(e.maxTimeMs)][channel].take(e.maxTimeMs, e.max);
        }
    }
    if (gapStarts) {
        // Within a pixel a second gap would not show: one piece starts per column at most.
        std::size_t kept = 0;
        for (std::size_t i = 0; i < gapStarts->size(); ++i)
            if (kept == 0 || column((*gapStarts)[i]) != column((*gapStarts)[kept - 1]))
                (*gapStarts)[kept++] = (*gapStarts)[i];
        gapStarts->resize(kept);
    }
    for (std::size_t i = firstRow; i < endRow; ++i) {
        const Row& r = row(i);
        auto& slot = columns[column(r.timeMs)];
        for (int channel = 0; channel < kChannelCount; ++channel)
            if (r.tenths[channel] != kAbsent) slot[channel].take(r.timeMs, r.tenths[channel]);
    }
    for (int channel = 0; channel < kChannelCount; ++channel) {
        QList<QPointF>& out = points[channel];
        out.reserve(2 * pixelWidth);
        for (const auto& slot : columns) {
            const Extreme& e = slot[channel];
            if (!e.present()) continue;
            if (e.minTimeMs <= e.maxTimeMs)
                appendExtreme(out, e.minTimeMs, e.min, e.maxTimeMs, e.max);
            else
                appendExtreme(out, e.maxTimeMs, e.max, e.minTimeMs, e.min);
        }
    }
    return points;
}
