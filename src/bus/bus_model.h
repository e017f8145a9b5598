#pragma once
// The modules a look along the line found, one row each: where it answers, how it has answered
// since, and its channels as last read. A module whose values are not current (it stopped
// answering, or its last answer came damaged) is shown grey, its state saying why.
#include <QAbstractTableModel>
#include <QString>
#include <array>
#include <vector>

struct BusModule {
    static constexpr int kChannels = 14;
    enum class State {
        Answering,
        Silent,   // its last read went unanswered
        Damaged,  // its last read was answered damaged
        Several,  // several modules answer at its station: their answers garble each other
    };
    int station = 0;
    int baud = 0;  // what its register 5 said; 0 when unknown
    State state = State::Answering;
    int askedEvery = 1;  // while silent: asked every this many rounds
    int answered = 0;
    int timeouts = 0;  // time-outs and damaged answers
    qint64 roundTripMs = -1;
    std::array<QString, kChannels> values;  // as the main window's boxes show them; empty until read

    bool current() const { return state == State::Answering; }
};

class BusModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Station, State, Baud, Answered, Timeouts, RoundTrip, FirstChannel };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void clear();
    // A module answered the scan; a station found again keeps its row.
    void found(int station, int baud);
    // The scan heard only garbled answers at this station, again and again: several modules
    // answer there at once. Listed as such, not as nobody.
    void foundSeveral(int station);
    // Its counts after one of its reads: registers 0..13 when it answered.
    void answered(int station, qint64 roundTripMs, const std::vector<int>& registers);
    // Its read went unanswered; from now on it is asked every `askedEvery` rounds.
    void silent(int station, int askedEvery);
    // Its read was answered damaged.
    void damaged(int station);

    const std::vector<BusModule>& modules() const { return m_modules; }
    // The station on a row, or -1.
    int stationAt(int row) const;
    const BusModule* module(int station) const;
    int severalCount() const;

private:
    int rowOf(int station) const;
    void rowChanged(int row);
    BusModule& insert(int station);

    std::vector<BusModule> m_modules;  // in station order
};
