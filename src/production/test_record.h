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

namespace production {

class TestRecord {
public:
    // `where`: an SQLite file path, or "postgresql://user[:password]@host[:port]/database".
    // Creates the tables when missing. Null with `error` set when it cannot be opened.
    static std::unique_ptr<TestRecord> open(const QString& where, QString* error);
    virtual ~TestRecord();

    // The next station to give: the record's counter, started at `firstStation` when the record
    // has none yet. Taken and counted on in one transaction; nullopt with `error` when the
    // record failed or the stations (1–247) are used up.
    virtual std::optional<int> takeStation(int firstStation, QString* error) = 0;
    // What takeStation would give now, for the window to show. nullopt when the record has no counter yet.
    virtual std::optional<int> peekStation() = 0;

    // One module and its channels, in one transaction.
    virtual bool saveModule(const ModuleResult& module, QString* error) = 0;

    struct Summary {
        int total = 0, passed = 0, failed = 0;
    };
    virtual Summary summary(const QDate& day) = 0;

    // The whole record as CSV, UTF-8 with BOM, one line per channel result; written whole or not at all.
    virtual bool exportCsv(const QString& path, QString* error) = 0;
};

}  // namespace production
