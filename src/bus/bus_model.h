#pragma once
// The modules a look along the line found, one row each: where it answers, how it has answered
// since, and its channels as last read.
#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <vector>

struct BusModule {
    static constexpr int kChannels = 14;
    int station = 0;
    int baud = 0;  // what its register 5 said
    int answered = 0;
    int timeouts = 0;  // time-outs and damaged answers
    qint64 roundTripMs = -1;
    std::array<QString, kChannels> values;  // as the main window's boxes show them; empty until read
};

class BusModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Station, Baud, Answered, Timeouts, RoundTrip, FirstChannel };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void clear();
    // A module answered the scan; a station found again keeps its row.
    void found(int station, int baud);
    // Its counts after one of its reads: registers 0..13 when it answered, empty otherwise.
    void answered(int station, qint64 roundTripMs, const std::vector<int>& registers);
    void missed(int station);

    const std::vector<BusModule>& modules() const { return m_modules; }
    // The station on a row, or -1.
    int stationAt(int row) const;
    const BusModule* module(int station) const;

private:
    int rowOf(int station) const;
    void rowChanged(int row);

    std::vector<BusModule> m_modules;  // in station order
};
