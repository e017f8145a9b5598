#include "bus/bus_model.h"

#include "chart/channel_names.h"
#include "frames/conversions.h"

#include <algorithm>

int BusModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_modules.size());
}

int BusModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : FirstChannel + BusModule::kChannels;
}

QVariant BusModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const BusModule& m = m_modules[static_cast<std::size_t>(index.row())];
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case Station: return m.station;
        case Baud: return m.baud;
        case Answered: return m.answered;
        case Timeouts: return m.timeouts;
        case RoundTrip: return m.roundTripMs < 0 ? QString() : QStringLiteral("%1 ms").arg(m.roundTripMs);
        default: break;
    }
    const int channel = index.column() - FirstChannel;
    if (channel < 0 || channel >= BusModule::kChannels) return {};
    return m.values[static_cast<std::size_t>(channel)];
}

QVariant BusModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::ToolTipRole && section == Timeouts) return QStringLiteral("超时和校验错误的次数");
    if (role != Qt::DisplayRole) return {};
    switch (section) {
        case Station: return QStringLiteral("站号");
        case Baud: return QStringLiteral("波特率");
        case Answered: return QStringLiteral("应答");
        case Timeouts: return QStringLiteral("超时");
        case RoundTrip: return QStringLiteral("往返");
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

void BusModel::found(int station, int baud) {
    if (const int row = rowOf(station); row >= 0) {
        m_modules[static_cast<std::size_t>(row)].baud = baud;
        return rowChanged(row);
    }
    const auto at = std::lower_bound(m_modules.begin(), m_modules.end(), station,
                                     [](const BusModule& m, int s) { return m.station < s; });
    const int row = static_cast<int>(at - m_modules.begin());
    beginInsertRows({}, row, row);
    BusModule module;
    module.station = station;
    module.baud = baud;
    m_modules.insert(at, module);
    endInsertRows();
}

void BusModel::answered(int station, qint64 roundTripMs, const std::vector<int>& registers) {
    const int row = rowOf(station);
    if (row < 0) return;
    BusModule& m = m_modules[static_cast<std::size_t>(row)];
    ++m.answered;
    m.roundTripMs = roundTripMs;
    const int n = std::min<int>(static_cast<int>(registers.size()), BusModule::kChannels);
    for (int i = 0; i < n; ++i)
        m.values[static_cast<std::size_t>(i)] =
            QString::fromStdString(frames::oneDecimalText(registers[static_cast<std::size_t>(i)] / 10.0));
    rowChanged(row);
}

void BusModel::missed(int station) {
    const int row = rowOf(station);
    if (row < 0) return;
    ++m_modules[static_cast<std::size_t>(row)].timeouts;
    rowChanged(row);
}

int BusModel::stationAt(int row) const {
    return row >= 0 && row < rowCount() ? m_modules[static_cast<std::size_t>(row)].station : -1;
}

const BusModule* BusModel::module(int station) const {
    const int row = rowOf(station);
    return row < 0 ? nullptr : &m_modules[static_cast<std::size_t>(row)];
}

int BusModel::rowOf(int station) const {
    for (std::size_t i = 0; i < m_modules.size(); ++i)
        if (m_modules[i].station == station) return static_cast<int>(i);
    return -1;
}

void BusModel::rowChanged(int row) {
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}
