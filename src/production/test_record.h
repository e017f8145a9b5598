#pragma once
// The record of every module tested: one row per module and one per channel result, each module
// written in one transaction, so a tool killed mid-module leaves nothing half-written. An SQLite
// file beside the reports, or a PostgreSQL database that several benches share; the station
// counter lives there too and is taken inside the database's transaction, so no station is
// handed out twice.
#include "production/module_result.h"

#include <QDate>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

namespace production {

class TestRecord {
public:
    // Whether a record that is not there yet is made (a test keeps its first module), or named
    // as missing (the history and the export only read: a mistyped path makes no record).
    enum class Missing { Create, Refuse };

    // `where`: an SQLite file path, or "postgresql://user[:password]@host[:port]/database".
    // Creates the tables when missing, unless told not to. Null with `error` set when it cannot
    // be opened.
    static std::unique_ptr<TestRecord> open(const QString& where, QString* error, Missing missing = Missing::Create);
    virtual ~TestRecord();

    // The next station to give: the record's counter, started at `firstStation` when the record
    // has none yet. Taken and counted on in one transaction; nullopt with `error` when the
    // record failed or the stations (1–247) are used up.
    virtual std::optional<int> takeStation(int firstStation, QString* error) = 0;
    // What takeStation would give now, for the window to show. nullopt when the record has no counter yet.
    virtual std::optional<int> peekStation() = 0;
    // Whether the record answers now: a server stopped since the record was opened is found
    // here, before a module is touched (a connection lost meanwhile is made again once).
    virtual bool reachable(QString* error) = 0;
    // Whether the record has handed out every station (its counter is past 247): a run then
    // refuses to start instead of failing good modules.
    virtual bool stationsUsedUp() = 0;

    // One module and its channels, in one transaction.
    virtual bool saveModule(const ModuleResult& module, QString* error) = 0;

    // A day's modules with a verdict; cancelled ones are not counted. nullopt when the record
    // cannot be read: unknown is not zero.
    struct Summary {
        int total = 0, passed = 0, failed = 0;
    };
    virtual std::optional<Summary> summary(const QDate& day) = 0;

    // One module's test as the history lists it.
    struct HistoryEntry {
        qint64 id = 0;
        QString started, finished, bench, operatorName, planName, port, serialNumber, reason;
        int oldStation = -1, oldBaud = -1, newStation = -1, newBaud = -1;
        bool measured = false, pass = false, cancelled = false;
        Retest retest = Retest::None;
    };
    struct HistoryFilter {
        QString serialNumber;  // empty: every module
        QDate day;             // invalid: every day
        int station = 0;       // 0: every station
    };
    // Every test that matches, newest first; nullopt with `error` when the record cannot be read.
    virtual std::optional<std::vector<HistoryEntry>> history(const HistoryFilter& filter, QString* error) = 0;

    // The whole record as CSV, UTF-8 with BOM, one line per channel result; written whole or not at all.
    virtual bool exportCsv(const QString& path, QString* error) = 0;
};

}  // namespace production
