#pragma once
// The record as the yield page reads it: opened read-only (SQLite with mode=ro, PostgreSQL in
// read-only transactions), never written, one query for each figure. One connection of its
// own, used only from the thread that made the reader (Qt SQL's rule), which is never the
// server's thread. A record that went away is opened again on the next question.
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <vector>

#include "production/record_address.h"
#include "production/test_record.h"
#include "yield_page/day_figures.h"

class QSqlError;
class QSqlQuery;

namespace yield_page {

using ModuleRow = production::TestRecord::HistoryEntry;

class RecordReader {
public:
    explicit RecordReader(production::RecordAddress address);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;

    // Whether the record can be read now, opening it when needed; false with the reason in the
    // tool's language. After a failed try the next one waits kRetryMs, so a record that is down
    // answers at once instead of making every request wait for a connection.
    bool ready(QString* why);

    // Each figure of a day; nullopt with `why` when the record failed (it is opened again on the
    // next question).
    std::optional<Tally> total(const QDate& day, QString* why);
    std::optional<std::vector<GroupTally>> byBench(const QDate& day, QString* why);
    std::optional<std::vector<GroupTally>> byOperator(const QDate& day, QString* why);
    std::optional<std::vector<HourCount>> byHour(const QDate& day, QString* why);
    std::optional<std::vector<ReasonCount>> byReason(const QDate& day, QString* why);
    std::optional<std::vector<ChannelCount>> byChannel(const QDate& day, QString* why);
    // All of the above.
    std::optional<DayFigures> day(const QDate& day, QString* why);

    // Modules, newest first: one serial number's every test, or one day's (both when both are
    // given); at most `limit` rows when limit > 0.
    struct ModuleFilter {
        QString serialNumber;
        QDate day;
    };
    std::optional<std::vector<ModuleRow>> modules(const ModuleFilter& filter, int limit,
                                                  QString* why);
    // One module by its record number; an empty optional inside when there is none.
    std::optional<std::optional<ModuleRow>> module(qint64 id, QString* why);

    static constexpr int kRetryMs = 1000;

private:
    bool isPostgres() const;
    bool open(QString* why);
    bool openSqlite(QString* why);
    bool openPostgres(QString* why);
    bool checkSchema(QString* why);
    bool sharedMemoryRefused(const QSqlError& error) const;
    QString sharedMemoryText() const;
    void close();
    // Runs a prepared query; on failure closes the connection and says why.
    bool run(QSqlQuery& query, QString* why);
    std::optional<std::vector<GroupTally>> groups(const QString& column, const QDate& day,
                                                  QString* why);
    // Whether the SQLite file is still the one that was opened.
    bool sameFile() const;

    production::RecordAddress m_address;
    QString m_connection;
    QSqlDatabase m_db;
    bool m_open = false;
    QDateTime m_fileBorn;         // SQLite: identifies the file that was opened
    bool m_failedBefore = false;  // the last open failed, m_sinceTry ago
    QElapsedTimer m_sinceTry;
    QString m_lastFailure;
};

// A record row as a module the page lists; shared by the SQL of both databases.
QString moduleColumns();

}  // namespace yield_page
