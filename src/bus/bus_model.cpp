/*
 * Keeps the modules found on the line in a vector sorted by station, one row each, and maps each
 * module's fields and channel values onto the Qt model roles a table view asks for. Scan results
 * arrive through found and foundSeveral, which insert a row when the station has none. Later reads
 * report through answered, silent and damaged, which ignore stations never found. Each change ends
 * in rowChanged, so views repaint the whole row, while insertion and clearing go through Qt's
 * begin/end calls so views see the set of rows change.
 */
#include "bus/bus_model.h"

#include "bus/bus_texts.h"
#include "chart/channel_names.h"
#include "frames/conversions.h"

#include <QBrush>
#include <QColor>
#include <algorithm>

namespace {

QString stateText(BusModule::State state) {
    switch (state) {
        case BusModule::State::Answering: return bus_texts::kAnswering;
        case BusModule::State::Silent: return bus_texts::kSilent;
        case BusModule::State::Damaged: return bus_texts::kDamaged;
        case BusModule::State::Several: return bus_texts::kSeveral;
    }
    return {};
}

// An answering module gets no tip; a silent one's tip is built from how often it is now asked, a
// shared station's from its number.
QString stateTip(const BusModule& m) {
    switch (m.state) {
        case BusModule::State::Answering: return {};
        case BusModule::State::Silent: return bus_texts::silentTip(m.askedEvery);
        case BusModule::State::Damaged: return bus_texts::kDamagedTip;
        case BusModule::State::Several: return bus_texts::severalTip(m.station);
    }
    return {};
}

}  // namespace

// The table is flat: only the invisible root has rows, so any valid parent gets none.
int BusModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_modules.size());
}

// Six fixed columns come before FirstChannel, whose enum value is 6, then one per channel: 6 + 14
// = 20.
int BusModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FirstChannel + BusModule::kChannels;
}

QVariant BusModel::data(const QModelIndex& index, int role) const {
    // A row past the end gives an empty value rather than indexing beyond the vector.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const BusModule& m = m_modules[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::TextAlignmentRole:
            return index.column() == State ? int(Qt::AlignLeft | Qt::AlignVCenter) : int(Qt::AlignRight | Qt::AlignVCenter);
        // Values that are not current are grey, as the main window's stale boxes; a silent
        // module's whole row is marked.
        case Qt::ForegroundRole: return m.current() ? QVariant() : QBrush(QColor(128, 128, 128));
        case Qt::BackgroundRole:
            // Silent and shared stations get a shaded row; a damaged one only has grey text.
            return m.state == BusModule::State::Silent || m.state == BusModule::State::Several ? QBrush(QColor(235, 235, 235))
                                                                                              : QVariant();
        case Qt::ToolTipRole: return m.current() ? QVariant() : stateTip(m);
        case Qt::DisplayRole: break;
        default: return {};
    }
    switch (index.column()) {
        case Station: return m.station;
        case State: return stateText(m.state);
        // A baud of 0 means unknown and leaves the cell empty.
        case Baud: return m.baud > 0 ? QVariant(m.baud) : QVariant();
        case Answered: return m.answered;
        case Timeouts: return m.timeouts;
        // roundTripMs stays -1 until the first answer, giving an empty cell; 42 shows as "42 ms".
        case RoundTrip: return m.roundTripMs < 0 ? QString() : QStringLiteral("%1 ms").arg(m.roundTripMs);
        default: break;
    }
    // Past the fixed columns, column 9 gives channel 9 - 6 = 3.
    const int channel = index.column() - FirstChannel;
    if (channel < 0 || channel >= BusModule::kChannels) return {};
    return m.values[static_cast<std::size_t>(channel)];
}

QVariant BusModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    // The time-outs column is the only header with a tip.
    if (role == Qt::ToolTipRole && section == Timeouts) return bus_texts::kTimeoutsTip;
    if (role != Qt::DisplayRole) return {};
    switch (section) {
        case Station: return bus_texts::kColumnStation;
        case State: return bus_texts::kColumnState;
        case Baud: return bus_texts::kColumnBaud;
        case Answered: return bus_texts::kColumnAnswered;
        case Timeouts: return bus_texts::kColumnTimeouts;
        case RoundTrip: return bus_texts::kColumnRoundTrip;
        default: break;
    }
    // Registers 4 and 5 are the station and the baud, as in the main window's boxes.
    return readColumnName(0, section - FirstChannel);
}

void BusModel::clear() {
    beginResetModel();
    m_modules.clear();
    endResetModel();
}

BusModule& BusModel::insert(int station) {
    // lower_bound keeps station order: with stations 2, 5 and 9, station 7 goes in at row 2, and
    // that row is announced to views before the insert. Callers check rowOf first, since nothing
    // here refuses a duplicate station.
    const auto at = std::lower_bound(m_modules.begin(), m_modules.end(), station,
                                     [](const BusModule& m, int s) { return m.station < s; });
    const int row = static_cast<int>(at - m_modules.begin());
    beginInsertRows({}, row, row);
    BusModule module;
    module.station = station;
    m_modules.insert(at, module);
    endInsertRows();
    // The reference is taken after inserting, as an insert can reallocate the vector.
    return m_modules[static_cast<std::size_t>(row)];
}

void BusModel::found(int station, int baud) {
    const int row = rowOf(station);
    // A station found again keeps its answered and time-out counts and its last values.
    BusModule& m = row >= 0 ? m_modules[static_cast<std::size_t>(row)] : insert(station);
    m.baud = baud;
    m.state = BusModule::State::Answering;
    m.askedEvery = 1;
    // The row is looked up again because it was -1 when the module had to be inserted.
    rowChanged(rowOf(station));
}

void BusModel::foundSeveral(int station) {
    const int row = rowOf(station);
    BusModule& m = row >= 0 ? m_modules[static_cast<std::size_t>(row)] : insert(station);
    m.baud = 0;  // nobody's register could be read
    m.state = BusModule::State::Several;
    rowChanged(rowOf(station));
}

// Stations that no scan found are ignored.
void BusModel::answered(int station, qint64 roundTripMs, const std::vector<int>& registers) {
    const int row = rowOf(station);
    if (row < 0) return;
    BusModule& m = m_modules[static_cast<std::size_t>(row)];
    ++m.answered;
    m.state = BusModule::State::Answering;
    m.askedEvery = 1;
    m.roundTripMs = roundTripMs;
    // At most 14 registers are taken; with fewer, the remaining channels keep their earlier text.
    const int n = std::min<int>(static_cast<int>(registers.size()), BusModule::kChannels);
    for (int i = 0; i < n; ++i)
        m.values[static_cast<std::size_t>(i)] =
            QString::fromStdString(frames::oneDecimalText(registers[static_cast<std::size_t>(i)] / 10.0));
    rowChanged(row);
}

void BusModel::silent(int station, int askedEvery) {
    const int row = rowOf(station);
    if (row < 0) return;
    BusModule& m = m_modules[static_cast<std::size_t>(row)];
    // A time-out is counted here, and the pace the caller gives is kept for the tip.
    ++m.timeouts;
    m.state = BusModule::State::Silent;
    m.askedEvery = askedEvery;
    rowChanged(row);
}

void BusModel::damaged(int station) {
    const int row = rowOf(station);
    if (row < 0) return;
    BusModule& m = m_modules[static_cast<std::size_t>(row)];
    // A damaged answer also counts in the time-outs column.
    ++m.timeouts;
    // Garbled answers at a station found shared stay said as such.
    if (m.state != BusModule::State::Several) m.state = BusModule::State::Damaged;
    rowChanged(row);
}

int BusModel::stationAt(int row) const {
    return row >= 0 && row < rowCount() ? m_modules[static_cast<std::size_t>(row)].station : -1;
}

const BusModule* BusModel::module(int station) const {
    const int row = rowOf(station);
    // The pointer points into the vector, so a later insert or clear can leave it dangling.
    return row < 0 ? nullptr : &m_modules[static_cast<std::size_t>(row)];
}

int BusModel::severalCount() const {
    return static_cast<int>(std::count_if(m_modules.begin(), m_modules.end(),
                                          [](const BusModule& m) { return m.state == BusModule::State::Several; }));
}

int BusModel::rowOf(int station) const {
    // Linear search by station, giving -1 when it is absent.
    for (std::size_t i = 0; i < m_modules.size(); ++i)
        if (m_modules[i].station == station) return static_cast<int>(i);
    return -1;
}

void BusModel::rowChanged(int row) {
    // The change spans every column of the row, from the station to the last channel.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}
