/*
 * Keeps the line's events as a table model. lineEvent only queues each event's entry, and a
 * single-shot timer, started by the first queued event, calls flush. flush removes the oldest rows
 * the ring would overflow, then appends the whole queue as one insertion. The errors-only filter
 * changes only which entries rowCount and entryAt reach, so flush counts error entries to report
 * the right row ranges. While paused, flush only emits countsChanged. save writes the record and
 * then the queue through QSaveFile, as tab-separated text or CSV.
 */
#include "monitor/traffic_model.h"

#include "common/iso_time.h"

#include "recording/csv_text.h"

#include <QColor>
#include <QDateTime>
#include <QSaveFile>
#include <QStringList>
#include <algorithm>

namespace {

// A tab or line break inside a cell would split the text format's columns or lines.
QString textCell(QString text) {
    // Each tab, line feed or carriage return becomes one space, so the cell keeps its length; CSV
    // cells go through csvCell instead.
    for (QChar& c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return text;
}

}  // namespace

TrafficModel::TrafficModel(QObject* parent, int capacity)
    : QAbstractTableModel(parent), m_record(capacity) {
    m_batchTimer.setSingleShot(true);
    m_batchTimer.setInterval(kBatchIntervalMs);
    connect(&m_batchTimer, &QTimer::timeout, this, &TrafficModel::flush);
}

void TrafficModel::lineEvent(const LineEvent& event) {
    m_queue.push_back(TrafficRecord::entryFor(event));
    // More than a capacity queued (a long pause) would push every shown row out anyway.
    if (int(m_queue.size()) > m_record.capacity()) {
        m_queue.pop_front();
        m_record.countDropped(1);
    }
    // Started by the first queued event only: an idle line costs no timer ticks.
    if (!m_batchTimer.isActive()) m_batchTimer.start();
}

void TrafficModel::flush() {
    m_batchTimer.stop();
    if (m_queue.empty()) return;
    if (m_paused) {
        emit countsChanged();  // the queued count, at the batch rate
        return;
    }
    emit batchStarting();

    // Example: capacity 100, 95 recorded, 10 queued gives excess 5, so the five oldest go; the
    // clamp turns a negative excess (room to spare) into 0.
    const int excess = m_record.size() + int(m_queue.size()) - m_record.capacity();
    const int dropCount = std::clamp(excess, 0, m_record.size());
    // Removal: the rows that leave the ring are the first ones of either view.
    if (dropCount > 0) {
        int goneRows = dropCount;
        // The error rows are counted before dropOldest, while at(i) still reaches the leaving
        // entries.
        if (m_errorsOnly) {
            goneRows = 0;
            for (int i = 0; i < dropCount; ++i)
                if (m_record.at(i).isError()) ++goneRows;
        }
        if (goneRows > 0) beginRemoveRows({}, 0, goneRows - 1);
        m_record.dropOldest(dropCount);
        if (goneRows > 0) endRemoveRows();
    }

    int newRows = int(m_queue.size());
    if (m_errorsOnly) {
        newRows = 0;
        for (const TrafficEntry& entry : m_queue)
            if (entry.isError()) ++newRows;
    }
    // Taken after the removal, so the new rows start right after the remaining ones in the current
    // view.
    const int first = rowCount();
    // With errors only and no error in the batch, no insertion is announced, but the entries are
    // still appended to the record.
    if (newRows > 0) beginInsertRows({}, first, first + newRows - 1);
    for (TrafficEntry& entry : m_queue) m_record.append(std::move(entry));
    m_queue.clear();
    if (newRows > 0) endInsertRows();

    emit batchAppended();
    emit countsChanged();
}

void TrafficModel::clear() {
    beginResetModel();
    m_queue.clear();
    m_record.clear();
    endResetModel();
    emit countsChanged();
}

void TrafficModel::setPaused(bool paused) {
    if (paused == m_paused) return;
    m_paused = paused;
    // Resuming flushes at once, so what was queued appears without waiting for the timer.
    if (!m_paused) flush();
    emit countsChanged();
}

void TrafficModel::setErrorsOnly(bool errorsOnly) {
    if (errorsOnly == m_errorsOnly) return;
    // A reset, because every row number now points at a different entry.
    beginResetModel();
    m_errorsOnly = errorsOnly;
    endResetModel();
    emit countsChanged();
}

const TrafficEntry& TrafficModel::entryAt(int row) const {
    return m_errorsOnly ? m_record.errorAt(row) : m_record.at(row);
}

int TrafficModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return m_errorsOnly ? m_record.errorCount() : m_record.size();
}

int TrafficModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : TrafficRecord::ColumnCount;
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
    // A row past the current view's count yields an empty value rather than reaching entryAt.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TrafficEntry& entry = entryAt(index.row());
    switch (role) {
        case Qt::DisplayRole: return TrafficRecord::cellText(entry, index.column());
        case Qt::TextAlignmentRole:
            if (index.column() == TrafficRecord::Elapsed)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case Qt::ForegroundRole:
            if (entry.isError() && index.column() == TrafficRecord::Verdict)
                return QColor(Qt::darkRed);
            return {};
        default: return {};
    }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return TrafficRecord::columnTitle(section);
}

QString TrafficModel::csvHeader() {
    return QStringLiteral("时间,耗时ms,方向,数据,结论,请求");
}

QString TrafficModel::fileLine(const TrafficEntry& entry, Format format) {
    QStringList cells;
    cells.reserve(TrafficRecord::ColumnCount);
    for (int column = 0; column < TrafficRecord::ColumnCount; ++column) {
        // A saved file may span midnight: its time carries the date.
        const QString text =
            column == TrafficRecord::Time
                ? isoLocalTime(entry.time)
                : TrafficRecord::cellText(entry, column);
        cells << (format == Format::Csv ? csvCell(text) : textCell(text));
    }
    return cells.join(format == Format::Csv ? QLatin1Char(',') : QLatin1Char('\t'));
}

bool TrafficModel::save(const QString& path, Format format, QString* error) const {
    QSaveFile file(path);
    const auto fail = [&] {
        if (error) *error = file.errorString();
        file.cancelWriting();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly)) return fail();
    // kCsvLineEnd ends CSV lines; text lines end with a bare line feed.
    const QByteArray lineEnd = format == Format::Csv ? kCsvLineEnd : "\n";
    QByteArray chunk;
    const auto put = [&](const QString& line) {
        chunk += line.toUtf8();
        chunk += lineEnd;
        // Lines collect into a chunk that is written once it reaches 65536 bytes. A short write
        // returns false, which stops the loops below.
        if (chunk.size() < (1 << 16)) return true;
        const bool ok = file.write(chunk) == chunk.size();
        chunk.clear();
        return ok;
    };
    bool ok = true;
    // The BOM lets spreadsheet programs on Windows read the Chinese header as UTF-8.
    if (format == Format::Csv) ok = put(QStringLiteral("\uFEFF") + csvHeader());
    for (int row = 0; ok && row < m_record.size(); ++row) ok = put(fileLine(m_record.at(row), format));
    // Queued entries follow the recorded ones, so events kept while paused are saved in their
    // order.
    for (auto it = m_queue.begin(); ok && it != m_queue.end(); ++it) ok = put(fileLine(*it, format));
    if (ok && !chunk.isEmpty()) ok = file.write(chunk) == chunk.size();
    // cancelWriting discards the temporary file, so a failed write leaves whatever was at path
    // untouched.
    if (!ok) return fail();
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}
