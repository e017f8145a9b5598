#pragma once
// The record on Qt SQL: the same tables and statements on SQLite and PostgreSQL, apart from how
// a transaction takes the write lock and how the station counter is counted on. One connection
// of its own per record, used from the thread that opened it (as Qt SQL requires).
#include <QSqlDatabase>
#include <QVariant>

#include "production/record_address.h"
#include "production/test_record.h"

class QSqlQuery;

namespace production {

class SqlTestRecord : public TestRecord {
public:
    SqlTestRecord();
    ~SqlTestRecord() override;

    // Opens the database and creates what is missing; false with `error` in the tool's language.
    bool open(const RecordAddress& address, QString* error, Missing missing = Missing::Create);

    std::optional<int> takeStation(int firstStation, QString* error) override;
    std::optional<int> peekStation() override;
    bool reachable(QString* error) override;
    bool stationsUsedUp() override;
    std::optional<std::vector<HistoryEntry>> history(const HistoryFilter& filter, QString* error) override;
    bool saveModule(const ModuleResult& module, QString* error) override;
    std::optional<Summary> summary(const QDate& day) override;
    bool exportCsv(const QString& path, QString* error) override;

    static constexpr int kFirstStation = 1, kLastStation = 247;
    // What the tables look like; a record made by a later version is not written to.
    static constexpr int kSchemaVersion = 3;

protected:
    // Between a module's row and its channels' rows, inside the transaction: a seam for showing
    // that a tool dying there leaves nothing behind.
    virtual void moduleRowWritten() {}

private:
    bool isPostgres() const { return m_address.kind == RecordAddress::Kind::Postgres; }
    bool openSqlite(QString* error);
    bool useWriteAheadLog(QString* why);
    bool sqliteFileIsARecord(QString* why);
    bool openPostgres(QString* error);
    // Whether the tables are there; a record opened only to be read is not set up.
    bool hasTables(QString* why);
    // A connection to a server that was restarted (or stopped and started) is made again.
    bool reconnect(QString* why);
    // Open, or opened again.
    bool connected(QString* why);
    bool setUpPostgresSession(QString* why);
    bool createTables(QString* error);
    // Brings a record of an earlier version up to this one, inside createTables' transaction.
    bool migrate(int fromVersion, QString* why);
    // A write transaction that holds the write lock from its start, so two benches queue up
    // instead of one failing at its first write.
    bool beginWrite(QString* why);
    void rollback();
    bool commit(QString* why);
    bool exec(QSqlQuery& query, QString* why);
    bool exec(const QString& statement, QString* why);

    RecordAddress m_address;
    QString m_connection;
    QSqlDatabase m_db;
    Missing m_missing = Missing::Create;
};

}  // namespace production
