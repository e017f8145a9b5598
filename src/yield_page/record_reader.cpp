#include "yield_page/record_reader.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <atomic>

namespace yield_page {

namespace {

// A page waits no longer than this for a server that does not answer.
constexpr int kConnectTimeoutS = 3;
// Nor for a bench's transaction on SQLite (readers of a WAL record never wait for it).
constexpr int kBusyTimeoutMs = 2000;

QString sqlReason(const QSqlError& error) {
    const QString database = error.databaseText().trimmed();
    return database.isEmpty() ? error.text().trimmed() : database;
}

// A serial number's first test of the day is the earliest of its rows; a module tested without
// a serial number is its own first test.
const char kFirstTests[] =
    "SELECT bench, operator_name, pass, ROW_NUMBER() OVER (PARTITION BY CASE WHEN serial_number "
    "= '' THEN '#' || CAST(id AS TEXT) ELSE 's' || serial_number END ORDER BY started, id) AS nth "
    "FROM modules WHERE day = ? AND cancelled = 0";

const char kTallyColumns[] =
    "COUNT(*), COALESCE(SUM(pass), 0), COALESCE(SUM(CASE WHEN nth = 1 THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN nth = 1 THEN pass ELSE 0 END), 0)";

Tally tallyAt(const QSqlQuery& query, int first) {
    Tally t;
    t.tested = query.value(first).toInt();
    t.passed = query.value(first + 1).toInt();
    t.firstTested = query.value(first + 2).toInt();
    t.firstPassed = query.value(first + 3).toInt();
    return t;
}

QString dayText(const QDate& day) { return day.toString(Qt::ISODate); }

ModuleRow moduleAt(const QSqlQuery& query) {
    const auto number = [](const QVariant& v) { return v.isNull() ? -1 : v.toInt(); };
    ModuleRow e;
    e.id = query.value(0).toLongLong();
    e.started = query.value(1).toString();
    e.finished = query.value(2).toString();
    e.bench = query.value(3).toString();
    e.operatorName = query.value(4).toString();
    e.planName = query.value(5).toString();
    e.port = query.value(6).toString();
    e.serialNumber = query.value(7).toString();
    e.reason = query.value(8).toString();
    e.oldStation = number(query.value(9));
    e.oldBaud = number(query.value(10));
    e.newStation = number(query.value(11));
    e.newBaud = number(query.value(12));
    e.measured = query.value(13).toInt() != 0;
    e.pass = query.value(14).toInt() != 0;
    e.cancelled = query.value(15).toInt() != 0;
    return e;
}

}  // namespace

QString moduleColumns() {
    return QStringLiteral(
        "id, started, finished, bench, operator_name, plan_name, port, serial_number, reason, "
        "old_station, old_baud, new_station, new_baud, measured, pass, cancelled");
}

RecordReader::RecordReader(production::RecordAddress address) : m_address(std::move(address)) {
    static std::atomic<int> counter{0};
    m_connection = QStringLiteral("tarveno-page-%1").arg(++counter);
}

RecordReader::~RecordReader() { close(); }

bool RecordReader::isPostgres() const {
    return m_address.kind == production::RecordAddress::Kind::Postgres;
}

void RecordReader::close() {
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();  // the last handle must be gone before the connection is removed
        QSqlDatabase::removeDatabase(m_connection);
    }
    m_open = false;
}

bool RecordReader::sameFile() const {
    const QFileInfo info(m_address.path);
    if (!info.exists()) return false;
    // A file put in its place (a record restored from a copy) is another file: opened anew.
    const QDateTime born = info.birthTime();
    return !born.isValid() || born == m_fileBorn;
}

bool RecordReader::ready(QString* why) {
    if (m_open && (isPostgres() || sameFile())) return true;
    close();
    // A PostgreSQL server that is down may keep a connection waiting for seconds: asked again
    // only after a pause, and meanwhile the last reason is the answer.
    if (isPostgres() && m_failedBefore && m_sinceTry.elapsed() < kRetryMs) {
        *why = m_lastFailure;
        return false;
    }
    QString failure;
    if (open(&failure)) {
        m_open = true;
        m_failedBefore = false;
        return true;
    }
    close();
    m_lastFailure = QStringLiteral("记录无法读取：%1").arg(failure);
    m_failedBefore = true;
    m_sinceTry.start();
    *why = m_lastFailure;
    return false;
}

bool RecordReader::open(QString* why) {
    switch (m_address.kind) {
        case production::RecordAddress::Kind::Sqlite:
            if (!openSqlite(why)) return false;
            break;
        case production::RecordAddress::Kind::Postgres:
            if (!openPostgres(why)) return false;
            break;
        case production::RecordAddress::Kind::Invalid:
            *why = m_address.error;
            return false;
    }
    return checkSchema(why);
}

bool RecordReader::openSqlite(QString* why) {
    const QFileInfo info(m_address.path);
    const QString shown = QDir::toNativeSeparators(m_address.path);
    // mode=ro would refuse a missing file too, but in SQLite's words.
    if (!info.exists()) {
        *why = QStringLiteral("记录文件“%1”不存在").arg(shown);
        return false;
    }
    if (!info.isFile()) {
        *why = QStringLiteral("“%1”不是记录文件").arg(shown);
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        *why = QStringLiteral("缺少 Qt 的 SQLite 驱动（QSQLITE）");
        return false;
    }
    m_fileBorn = info.birthTime();
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    // Read-only by SQLite's own rule: nothing this connection does can change the record.
    m_db.setDatabaseName(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded) +
                         QStringLiteral("?mode=ro"));
    m_db.setConnectOptions(
        QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1")
            .arg(kBusyTimeoutMs));
    if (!m_db.open()) {
        *why = QStringLiteral("%1：%2").arg(shown, sqlReason(m_db.lastError()));
        return false;
    }
    return true;
}

bool RecordReader::openPostgres(QString* why) {
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        *why = QStringLiteral("缺少 Qt 的 PostgreSQL 驱动（QPSQL）");
        return false;
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
    m_db.setHostName(m_address.host);
    m_db.setPort(m_address.port);
    m_db.setUserName(m_address.user);
    m_db.setPassword(m_address.password);
    m_db.setDatabaseName(m_address.database);
    QStringList options = m_address.options;
    if (!options.join(QLatin1Char(' ')).contains(QLatin1String("connect_timeout=")))
        options << QStringLiteral("connect_timeout=%1").arg(kConnectTimeoutS);
    options << QStringLiteral("application_name=tarveno-serve");
    m_db.setConnectOptions(options.join(QLatin1Char(';')));
    const QString where =
        QStringLiteral("%1 的数据库“%2”")
            .arg(m_address.host.isEmpty() ? QStringLiteral("本机") : m_address.host,
                 m_address.database);
    if (!m_db.open()) {
        *why = QStringLiteral("无法连接 %1：%2").arg(where, sqlReason(m_db.lastError()));
        return false;
    }
    // Every statement of this session is a read-only transaction: the server refuses a write,
    // and no query holds the page longer than the statement timeout.
    for (const char* setting : {"SET client_min_messages = warning",
                                "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY",
                                "SET statement_timeout = '10s'"}) {
        QSqlQuery query(m_db);
        if (!query.exec(QLatin1String(setting))) {
            *why = QStringLiteral("%1：%2").arg(where, sqlReason(query.lastError()));
            return false;
        }
    }
    return true;
}

bool RecordReader::sharedMemoryRefused(const QSqlError& error) const {
    // A record in WAL mode is read through a shared-memory file beside it (-shm), which the
    // first reader makes when no bench has the record open. A user who may only read the
    // folder gets SQLite's "attempt to write a readonly database" for it.
    return !isPostgres() && error.text().contains(QLatin1String("readonly"), Qt::CaseInsensitive);
}

QString RecordReader::sharedMemoryText() const {
    return QStringLiteral(
               "无法在记录所在的文件夹“%1”中建立 SQLite 的共享内存文件（-shm）：运行 serve "
               "的用户需要能在该文件夹中建立文件（记录本身不会被写入）")
        .arg(QDir::toNativeSeparators(QFileInfo(m_address.path).absolutePath()));
}

bool RecordReader::checkSchema(QString* why) {
    // The columns the page reads: a database of another program, or a record of a version that
    // kept no serial numbers, is named as such rather than failing on every figure.
    for (const QString& statement :
         {QStringLiteral("SELECT %1, day FROM modules WHERE 1 = 0").arg(moduleColumns()),
          QStringLiteral("SELECT module_id, reg, pass FROM channel_results WHERE 1 = 0")}) {
        QSqlQuery query(m_db);
        if (!query.exec(statement)) {
            *why = sharedMemoryRefused(query.lastError())
                       ? sharedMemoryText()
                       : QStringLiteral(
                             "这不是本工具的测试记录，或记录格式较旧（请先用本版本的工具打开一次）"
                             "：%1")
                             .arg(sqlReason(query.lastError()));
            return false;
        }
    }
    return true;
}

bool RecordReader::run(QSqlQuery& query, QString* why) {
    if (query.exec()) return true;
    *why = sharedMemoryRefused(query.lastError())
               ? sharedMemoryText()
               : QStringLiteral("读取记录失败：%1").arg(sqlReason(query.lastError()));
    // A server that went away, a file that was replaced: the next question opens it anew (once
    // this query is gone, since Qt SQL keeps a connection that a query still uses).
    m_open = false;
    return false;
}

std::optional<Tally> RecordReader::total(const QDate& day, QString* why) {
    if (!ready(why)) return std::nullopt;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM (%2) AS t")
                      .arg(QLatin1String(kTallyColumns), QLatin1String(kFirstTests)));
    query.addBindValue(dayText(day));
    if (!run(query, why)) return std::nullopt;
    Tally tally;
    if (query.next()) tally = tallyAt(query, 0);
    return tally;
}

std::optional<std::vector<GroupTally>> RecordReader::groups(const QString& column, const QDate& day,
                                                            QString* why) {
    if (!ready(why)) return std::nullopt;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(
        QStringLiteral("SELECT %1, %2 FROM (%3) AS t GROUP BY %1 ORDER BY COUNT(*) DESC, %1")
            .arg(column, QLatin1String(kTallyColumns), QLatin1String(kFirstTests)));
    query.addBindValue(dayText(day));
    if (!run(query, why)) return std::nullopt;
    std::vector<GroupTally> groups;
    while (query.next()) groups.push_back({query.value(0).toString(), tallyAt(query, 1)});
    return groups;
}

std::optional<std::vector<GroupTally>> RecordReader::byBench(const QDate& day, QString* why) {
    return groups(QStringLiteral("bench"), day, why);
}

std::optional<std::vector<GroupTally>> RecordReader::byOperator(const QDate& day, QString* why) {
    return groups(QStringLiteral("operator_name"), day, why);
}

std::optional<std::vector<HourCount>> RecordReader::byHour(const QDate& day, QString* why) {
    if (!ready(why)) return std::nullopt;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // "2026-05-14T08:31:07.250+08:00": the hour as the bench's clock showed it.
    query.prepare(QStringLiteral(
        "SELECT substr(started, 12, 2), COUNT(*), COALESCE(SUM(pass), 0) FROM modules "
        "WHERE day = ? AND cancelled = 0 GROUP BY substr(started, 12, 2)"));
    query.addBindValue(dayText(day));
    if (!run(query, why)) return std::nullopt;
    std::vector<HourCount> hours(24);
    for (int h = 0; h < 24; ++h) hours[h].hour = h;
    while (query.next()) {
        bool ok = false;
        const int hour = query.value(0).toString().toInt(&ok);
        if (!ok || hour < 0 || hour > 23) continue;
        hours[hour].tested += query.value(1).toInt();
        hours[hour].passed += query.value(2).toInt();
    }
    return hours;
}

std::optional<std::vector<ReasonCount>> RecordReader::byReason(const QDate& day, QString* why) {
    if (!ready(why)) return std::nullopt;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT reason, COUNT(*) FROM modules WHERE day = ? AND cancelled = 0 AND pass = 0 "
        "GROUP BY reason"));
    query.addBindValue(dayText(day));
    if (!run(query, why)) return std::nullopt;
    std::vector<ReasonCount> exact;
    while (query.next()) exact.push_back({query.value(0).toString(), query.value(1).toInt()});
    return foldReasons(exact);
}

std::optional<std::vector<ChannelCount>> RecordReader::byChannel(const QDate& day, QString* why) {
    if (!ready(why)) return std::nullopt;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT c.reg, COUNT(*) FROM channel_results c JOIN modules m ON m.id = c.module_id "
        "WHERE m.day = ? AND m.cancelled = 0 AND m.pass = 0 AND c.pass = 0 "
        "GROUP BY c.reg ORDER BY COUNT(*) DESC, c.reg"));
    query.addBindValue(dayText(day));
    if (!run(query, why)) return std::nullopt;
    std::vector<ChannelCount> channels;
    while (query.next()) channels.push_back({query.value(0).toInt(), query.value(1).toInt()});
    return channels;
}

std::optional<DayFigures> RecordReader::day(const QDate& date, QString* why) {
    DayFigures figures;
    figures.date = date;
    const auto total = this->total(date, why);
    if (!total) return std::nullopt;
    figures.total = *total;
    auto benches = byBench(date, why);
    if (!benches) return std::nullopt;
    figures.byBench = std::move(*benches);
    auto operators = byOperator(date, why);
    if (!operators) return std::nullopt;
    figures.byOperator = std::move(*operators);
    auto hours = byHour(date, why);
    if (!hours) return std::nullopt;
    figures.byHour = std::move(*hours);
    auto reasons = byReason(date, why);
    if (!reasons) return std::nullopt;
    figures.byReason = std::move(*reasons);
    auto channels = byChannel(date, why);
    if (!channels) return std::nullopt;
    figures.byChannel = std::move(*channels);
    return figures;
}

std::optional<std::vector<ModuleRow>> RecordReader::modules(const ModuleFilter& filter, int limit,
                                                            QString* why) {
    if (!ready(why)) return std::nullopt;
    QStringList where;
    QVariantList values;
    if (!filter.serialNumber.isEmpty()) {
        where << QStringLiteral("serial_number = ?");
        values << filter.serialNumber;
    }
    if (filter.day.isValid()) {
        where << QStringLiteral("day = ?");
        values << dayText(filter.day);
    }
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // The id orders as the modules were kept, also within one millisecond.
    query.prepare(QStringLiteral("SELECT %1 FROM modules%2 ORDER BY started DESC, id DESC%3")
                      .arg(moduleColumns(),
                           where.isEmpty()
                               ? QString()
                               : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND ")),
                           limit > 0 ? QStringLiteral(" LIMIT %1").arg(limit) : QString()));
    for (const QVariant& value : values) query.addBindValue(value);
    if (!run(query, why)) return std::nullopt;
    std::vector<ModuleRow> rows;
    while (query.next()) rows.push_back(moduleAt(query));
    return rows;
}

std::optional<std::optional<ModuleRow>> RecordReader::module(qint64 id, QString* why) {
    if (!ready(why)) return std::nullopt;
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT %1 FROM modules WHERE id = ?").arg(moduleColumns()));
    query.addBindValue(id);
    if (!run(query, why)) return std::nullopt;
    if (!query.next()) return std::optional<ModuleRow>();
    return std::optional<ModuleRow>(moduleAt(query));
}

}  // namespace yield_page
