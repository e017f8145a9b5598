#include "production/sql_test_record.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QThread>
#include <atomic>
#include <cmath>

#include "common/iso_time.h"
#include "recording/csv_text.h"

namespace production {

namespace {

// Two benches on one record wait this long for each other's transaction before the record says
// it is busy.
constexpr int kBusyTimeoutMs = 10000;
// A PostgreSQL server that does not answer is reported instead of hanging the run.
constexpr int kConnectTimeoutS = 5;

QString sqlReason(const QSqlError& error) {
    const QString database = error.databaseText().trimmed();
    return database.isEmpty() ? error.text().trimmed() : database;
}

// Steps that were not reached (-1) are stored as NULL, not as a station or baud of -1.
QVariant optionalInt(int value) {
    return value < 0 ? QVariant(QMetaType::fromType<int>()) : QVariant(value);
}

// A channel that measured nothing may carry NaN: kept as NULL (an empty cell), the same on both
// databases, and never a reason to refuse the module's row.
QVariant finiteOrNull(double value) {
    return std::isfinite(value) ? QVariant(value) : QVariant(QMetaType::fromType<double>());
}

// Qt SQL binds a null QString as NULL; the text columns hold an empty text instead.
QString text(const QString& value) { return value.isNull() ? QStringLiteral("") : value; }

QString timeText(const QDateTime& time) {
    return time.isValid() ? isoLocalTime(time) : QStringLiteral("");
}

// QPSQL hands a NULL integer over as a null QVariant that still prints "0". Text people typed
// (an operator, a serial number) is kept from passing for a formula.
QString cellText(const QVariant& value) {
    return value.isNull() ? QString() : csvTextCell(value.toString());
}

QString numberText(const QVariant& value) {
    if (value.isNull()) return QString();
    QString text = QString::number(value.toDouble(), 'f', 3);
    while (text.endsWith(QLatin1Char('0'))) text.chop(1);
    if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString laterVersionText(int version) {
    return QStringLiteral("记录由较新版本的工具建立（格式 %1），本工具只认格式 %2")
        .arg(version)
        .arg(SqlTestRecord::kSchemaVersion);
}

QString usedUpText() { return QStringLiteral("站号已用完（247），请换用新的记录后再继续"); }

}  // namespace

SqlTestRecord::SqlTestRecord() {
    static std::atomic<int> counter{0};
    m_connection = QStringLiteral("tarveno-record-%1").arg(++counter);
}

SqlTestRecord::~SqlTestRecord() {
    if (m_db.isValid()) {
        m_db.close();
        m_db = QSqlDatabase();  // the last handle must be gone before the connection is removed
        QSqlDatabase::removeDatabase(m_connection);
    }
}

bool SqlTestRecord::open(const RecordAddress& address, QString* error, Missing missing) {
    m_address = address;
    m_missing = missing;
    QString why;
    bool ok = false;
    switch (address.kind) {
        case RecordAddress::Kind::Sqlite:
            ok = openSqlite(&why);
            break;
        case RecordAddress::Kind::Postgres:
            ok = openPostgres(&why);
            break;
        case RecordAddress::Kind::Invalid:
            why = address.error;
            break;
    }
    // A record only read is not set up where it is missing; one of an earlier version is
    // brought up to this one all the same.
    if (ok && missing == Missing::Create) ok = createTables(&why);
    // An SQLite file was looked at as it was opened.
    if (ok && missing == Missing::Refuse && isPostgres()) ok = hasTables(&why);
    if (!ok && error) *error = QStringLiteral("记录无法打开：%1").arg(why);
    return ok;
}

bool SqlTestRecord::hasTables(QString* why) {
    QSqlQuery query(m_db);
    int version = 0;
    if (isPostgres()) {
        const bool known = query.exec(QStringLiteral("SELECT to_regclass('record_schema') IS NOT NULL")) &&
                           query.next();
        if (!known) {
            *why = sqlReason(query.lastError());
            return false;
        }
        if (query.value(0).toBool()) {
            query.finish();
            if (!query.exec(QStringLiteral("SELECT MAX(version) FROM record_schema")) || !query.next()) {
                *why = sqlReason(query.lastError());
                return false;
            }
            version = query.value(0).toInt();
        }
    } else {
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
            *why = sqlReason(query.lastError());
            return false;
        }
        version = query.value(0).toInt();
    }
    query.finish();
    if (version == 0) {
        *why = isPostgres() ? QStringLiteral("数据库“%1”中没有测试记录").arg(m_address.database)
                            : QStringLiteral("“%1”中没有测试记录").arg(QDir::toNativeSeparators(m_address.path));
        return false;
    }
    return version >= kSchemaVersion || createTables(why);
}

bool SqlTestRecord::openSqlite(QString* why) {
    const QString path = m_address.path;
    const QFileInfo info(path);
    if (info.isDir()) {
        *why = QStringLiteral("“%1”是文件夹，不是记录文件").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // Opening a file that is not there makes it: a record only read must be there already.
    if (m_missing == Missing::Refuse && !info.exists()) {
        *why = QStringLiteral("记录“%1”不存在").arg(QDir::toNativeSeparators(path));
        return false;
    }
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder)) {
        *why = QStringLiteral("无法建立文件夹“%1”").arg(QDir::toNativeSeparators(folder));
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE"))) {
        *why = QStringLiteral("缺少 Qt 的 SQLite 驱动（QSQLITE）");
        return false;
    }
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    m_db.setDatabaseName(path);
    // The second bench waits for the first one's transaction instead of failing at once.
    m_db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
    if (!m_db.open()) {
        *why = QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(path),
                                            sqlReason(m_db.lastError()));
        return false;
    }
    if (!sqliteFileIsARecord(why)) return false;
    // A file only read is looked at before anything is written to it, the journal mode too.
    if (m_missing == Missing::Refuse && !hasTables(why)) return false;
    if (!useWriteAheadLog(why)) return false;
    QString ignored;
    exec(QStringLiteral("PRAGMA foreign_keys=ON"), &ignored);
    return true;
}

bool SqlTestRecord::useWriteAheadLog(QString* why) {
    // WAL: readers (the window's summary, an export) never block the bench that is writing. A
    // file system that cannot do WAL keeps the rollback journal, which is just as safe.
    // Switching upgrades a read lock to a write lock, and SQLite calls no busy handler for that
    // upgrade: a bench opening a new record while another writes it gets "database is locked"
    // at once. It waits here as long as it would for any other lock.
    const QDeadlineTimer deadline(kBusyTimeoutMs);
    QSqlQuery wal(m_db);
    while (!wal.exec(QStringLiteral("PRAGMA journal_mode=WAL"))) {
        const QString code = wal.lastError().nativeErrorCode();
        const bool busy = code == QLatin1String("5") || code == QLatin1String("6");
        if (!busy || deadline.hasExpired()) {
            *why = QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(m_address.path),
                                                sqlReason(wal.lastError()));
            return false;
        }
        QThread::msleep(20);
    }
    return true;
}

bool SqlTestRecord::sqliteFileIsARecord(QString* why) {
    // Only read here: a file of some other program, or of a later version, is left untouched,
    // journal mode included.
    const QString path = QDir::toNativeSeparators(m_address.path);
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
        *why = QStringLiteral("%1：%2").arg(path, sqlReason(query.lastError()));
        return false;
    }
    const int version = query.value(0).toInt();
    query.finish();
    if (version > kSchemaVersion) {
        *why = laterVersionText(version);
        return false;
    }
    if (version > 0) return true;
    if (!query.exec(QStringLiteral(
            "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name NOT IN "
            "('modules', 'channel_results', 'station_counter')")) ||
        !query.next()) {
        *why = QStringLiteral("%1：%2").arg(path, sqlReason(query.lastError()));
        return false;
    }
    if (query.value(0).toInt() > 0) {
        *why = QStringLiteral("“%1”是别的程序的数据库，不是测试记录").arg(path);
        return false;
    }
    return true;
}

bool SqlTestRecord::openPostgres(QString* why) {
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
    options << QStringLiteral("application_name=tarveno");
    m_db.setConnectOptions(options.join(QLatin1Char(';')));
    const QString where =
        QStringLiteral("%1 的数据库“%2”")
            .arg(m_address.host.isEmpty() ? QStringLiteral("本机") : m_address.host,
                 m_address.database);
    if (!m_db.open()) {
        *why = QStringLiteral("无法连接 %1：%2").arg(where, sqlReason(m_db.lastError()));
        return false;
    }
    return setUpPostgresSession(why);
}

bool SqlTestRecord::setUpPostgresSession(QString* why) {
    // The server's notices and warnings ("already exists, skipping" on every start, "terminating
    // connection" as it shuts down) would go to standard error through libpq, among the tool's
    // own lines; what goes wrong comes back as an error all the same.
    if (!exec(QStringLiteral("SET client_min_messages = error"), why)) return false;
    // A bench stopped in the middle of a transaction (frozen, asleep) must not hold the others
    // forever: they give up waiting for its lock with a message, and the server ends its
    // transaction (servers before 9.6 know only the first setting).
    QString ignored;
    exec(QStringLiteral("SET lock_timeout = '%1ms'").arg(kBusyTimeoutMs), &ignored);
    exec(QStringLiteral("SET idle_in_transaction_session_timeout = '60s'"), &ignored);
    return true;
}

bool SqlTestRecord::createTables(QString* why) {
    if (!beginWrite(why)) return false;
    auto fail = [&] {
        rollback();
        return false;
    };
    QSqlQuery query(m_db);
    if (isPostgres()) {
        // Two benches starting on an empty database must not both create the same table.
        if (!exec(QStringLiteral("SELECT pg_advisory_xact_lock(74311)"), why)) return fail();
        if (!exec(QStringLiteral(
                      "CREATE TABLE IF NOT EXISTS record_schema (version INTEGER NOT NULL)"),
                  why))
            return fail();
        if (!query.exec(QStringLiteral("SELECT MAX(version) FROM record_schema")) ||
            !query.next()) {
            *why = sqlReason(query.lastError());
            return fail();
        }
    } else {
        if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next()) {
            *why = QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(m_address.path),
                                                sqlReason(query.lastError()));
            return fail();
        }
    }
    const int version = query.value(0).toInt();
    query.finish();
    if (version > kSchemaVersion) {
        *why = laterVersionText(version);
        return fail();
    }
    const QString id = isPostgres() ? QStringLiteral("BIGSERIAL PRIMARY KEY")
                                    : QStringLiteral("INTEGER PRIMARY KEY");
    const QStringList statements = {
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS modules ("
            "id %1, started TEXT NOT NULL, finished TEXT NOT NULL, day TEXT NOT NULL, "
            "bench TEXT NOT NULL, operator_name TEXT NOT NULL, plan_name TEXT NOT NULL, port TEXT "
            "NOT NULL, "
            "old_station INTEGER, old_baud INTEGER, new_station INTEGER, new_baud INTEGER, "
            "measured INTEGER NOT NULL CHECK (measured IN (0, 1)), "
            "pass INTEGER NOT NULL CHECK (pass IN (0, 1)), reason TEXT NOT NULL, "
            "serial_number TEXT NOT NULL DEFAULT '', "
            "cancelled INTEGER NOT NULL DEFAULT 0 CHECK (cancelled IN (0, 1)), "
            "retest TEXT NOT NULL DEFAULT '')")
            .arg(id),
        // The day's summary reads the index alone.
        QStringLiteral("CREATE INDEX IF NOT EXISTS modules_day ON modules (day, pass)"),
        QStringLiteral(
            "CREATE TABLE IF NOT EXISTS channel_results ("
            "module_id BIGINT NOT NULL REFERENCES modules (id), "
            "reg INTEGER NOT NULL CHECK (reg BETWEEN 0 AND 13), reference DOUBLE PRECISION, "
            "tolerance DOUBLE PRECISION, samples INTEGER NOT NULL, mean DOUBLE PRECISION, "
            "min_value DOUBLE PRECISION, max_value DOUBLE PRECISION, peak_to_peak DOUBLE "
            "PRECISION, "
            "pass INTEGER NOT NULL CHECK (pass IN (0, 1)), reason TEXT NOT NULL, "
            "PRIMARY KEY (module_id, reg))"),
        QStringLiteral("CREATE TABLE IF NOT EXISTS station_counter ("
                       "id INTEGER PRIMARY KEY CHECK (id = 1), next_station INTEGER NOT NULL)"),
    };
    if (version > 0 && version < kSchemaVersion && !migrate(version, why)) return fail();
    for (const QString& statement : statements)
        if (!exec(statement, why)) return fail();
    if (!exec(QStringLiteral("CREATE INDEX IF NOT EXISTS modules_serial ON modules (serial_number)"), why))
        return fail();
    if (version < kSchemaVersion) {
        const QString mark = isPostgres()
                                 ? QStringLiteral("INSERT INTO record_schema (version) VALUES (%1)")
                                       .arg(kSchemaVersion)
                                 : QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion);
        if (!exec(mark, why)) return fail();
    }
    if (!commit(why)) return fail();
    return true;
}

bool SqlTestRecord::migrate(int fromVersion, QString* why) {
    // Version 1 knew no serial numbers and kept no cancelled module: the old rows get none.
    if (fromVersion < 2) {
        for (const char* column : {"serial_number TEXT NOT NULL DEFAULT ''",
                                   "cancelled INTEGER NOT NULL DEFAULT 0 CHECK (cancelled IN (0, 1))"})
            if (!exec(QStringLiteral("ALTER TABLE modules ADD COLUMN %1").arg(QLatin1String(column)), why))
                return false;
    }
    // Version 2 told no retest from a new module: its rows were all new modules, or are read so.
    if (fromVersion < 3 &&
        !exec(QStringLiteral("ALTER TABLE modules ADD COLUMN retest TEXT NOT NULL DEFAULT ''"), why))
        return false;
    return true;
}

bool SqlTestRecord::beginWrite(QString* why) {
    const QString begin =
        isPostgres() ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE");
    if (exec(begin, why)) return true;
    if (!isPostgres()) return false;
    // A server restarted since the last module: connect again once.
    return reconnect(why) && exec(begin, why);
}

bool SqlTestRecord::reconnect(QString* why) {
    if (!isPostgres()) {
        if (m_db.isOpen()) return true;
        if (m_db.open()) return true;
        *why = sqlReason(m_db.lastError());
        return false;
    }
    m_db.close();
    if (!m_db.open()) {
        *why = sqlReason(m_db.lastError());
        return false;
    }
    return setUpPostgresSession(why);
}

bool SqlTestRecord::connected(QString* why) { return m_db.isOpen() || reconnect(why); }

bool SqlTestRecord::reachable(QString* error) {
    QString why;
    const auto ask = [&] {
        if (!m_db.isOpen()) {
            why = QStringLiteral("与记录的连接已断开");
            return false;
        }
        QSqlQuery query(m_db);
        if (query.exec(QStringLiteral("SELECT COUNT(*) FROM station_counter"))) return true;
        why = sqlReason(query.lastError());
        return false;
    };
    // A connection the server dropped (restarted, or stopped and started again) is made anew.
    if (ask() || (reconnect(&why) && ask())) return true;
    if (error) *error = QStringLiteral("记录不可用：%1").arg(why);
    return false;
}

void SqlTestRecord::rollback() {
    QString ignored;
    exec(QStringLiteral("ROLLBACK"), &ignored);
}

bool SqlTestRecord::commit(QString* why) { return exec(QStringLiteral("COMMIT"), why); }

bool SqlTestRecord::exec(QSqlQuery& query, QString* why) {
    // Qt warns on standard error for a query on a closed connection; said here instead.
    if (!m_db.isOpen()) {
        *why = QStringLiteral("与记录的连接已断开");
        return false;
    }
    if (query.exec()) return true;
    *why = sqlReason(query.lastError());
    return false;
}

bool SqlTestRecord::exec(const QString& statement, QString* why) {
    if (!m_db.isOpen()) {
        *why = QStringLiteral("与记录的连接已断开");
        return false;
    }
    QSqlQuery query(m_db);
    if (query.exec(statement)) return true;
    *why = sqlReason(query.lastError());
    return false;
}

std::optional<int> SqlTestRecord::takeStation(int firstStation, QString* error) {
    QString why;
    auto fail = [&](const QString& text) -> std::optional<int> {
        rollback();
        if (error) *error = text;
        return std::nullopt;
    };
    const bool firstValid = firstStation >= kFirstStation && firstStation <= kLastStation;
    const QString badFirst = QStringLiteral("起始站号 %1 不在 1–247 之内").arg(firstStation);
    if (!beginWrite(&why)) {
        if (error) *error = QStringLiteral("取站号失败：%1").arg(why);
        return std::nullopt;
    }
    QSqlQuery query(m_db);
    if (isPostgres()) {
        // The UPDATE locks the counter's row: a second bench waits here until this one commits,
        // then counts on from what it left.
        if (firstValid) {
            query.prepare(
                QStringLiteral("INSERT INTO station_counter (id, next_station) VALUES (1, ?) "
                               "ON CONFLICT (id) DO NOTHING"));
            query.addBindValue(firstStation);
            if (!exec(query, &why)) return fail(QStringLiteral("取站号失败：%1").arg(why));
        }
        if (!query.exec(QStringLiteral(
                "UPDATE station_counter SET next_station = next_station + 1 "
                "WHERE id = 1 AND next_station BETWEEN 1 AND 247 RETURNING next_station - 1")))
            return fail(QStringLiteral("取站号失败：%1").arg(sqlReason(query.lastError())));
        if (!query.next()) {
            query.finish();
            QSqlQuery counter(m_db);
            const bool hasCounter =
                counter.exec(QStringLiteral("SELECT 1 FROM station_counter WHERE id = 1")) &&
                counter.next();
            return fail(hasCounter || firstValid ? usedUpText() : badFirst);
        }
        const int station = query.value(0).toInt();
        query.finish();
        if (!commit(&why)) return fail(QStringLiteral("取站号失败：%1").arg(why));
        return station;
    }

    // SQLite: BEGIN IMMEDIATE already holds the file's write lock.
    if (!query.exec(QStringLiteral("SELECT next_station FROM station_counter WHERE id = 1")))
        return fail(QStringLiteral("取站号失败：%1").arg(sqlReason(query.lastError())));
    const bool counted = query.next();
    const int station = counted ? query.value(0).toInt() : firstStation;
    query.finish();
    if (!counted && !firstValid) return fail(badFirst);
    if (station < kFirstStation || station > kLastStation) return fail(usedUpText());
    query.prepare(
        QStringLiteral("INSERT OR REPLACE INTO station_counter (id, next_station) VALUES (1, ?)"));
    query.addBindValue(station + 1);
    if (!exec(query, &why)) return fail(QStringLiteral("取站号失败：%1").arg(why));
    query.finish();
    if (!commit(&why)) return fail(QStringLiteral("取站号失败：%1").arg(why));
    return station;
}

std::optional<int> SqlTestRecord::peekStation() {
    if (!m_db.isOpen()) return std::nullopt;
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT next_station FROM station_counter WHERE id = 1")) ||
        !query.next())
        return std::nullopt;
    const int next = query.value(0).toInt();
    // Past 247 there is nothing left to give.
    if (next < kFirstStation || next > kLastStation) return std::nullopt;
    return next;
}

bool SqlTestRecord::stationsUsedUp() {
    if (!m_db.isOpen()) return false;
    QSqlQuery query(m_db);
    if (!query.exec(QStringLiteral("SELECT next_station FROM station_counter WHERE id = 1")) ||
        !query.next())
        return false;
    return query.value(0).toInt() > kLastStation;
}

std::optional<std::vector<TestRecord::HistoryEntry>> SqlTestRecord::history(const HistoryFilter& filter,
                                                                            QString* error) {
    QStringList where;
    QVariantList values;
    if (!filter.serialNumber.isEmpty()) {
        where << QStringLiteral("serial_number = ?");
        values << filter.serialNumber;
    }
    if (filter.day.isValid()) {
        where << QStringLiteral("day = ?");
        values << filter.day.toString(Qt::ISODate);
    }
    if (filter.station > 0) {
        where << QStringLiteral("new_station = ?");
        values << filter.station;
    }
    if (QString why; !connected(&why)) {
        if (error) *error = QStringLiteral("读取记录失败：%1").arg(why);
        return std::nullopt;
    }
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // The id orders as the modules were kept, also within one second.
    query.prepare(QStringLiteral(
                      "SELECT id, started, finished, bench, operator_name, plan_name, port, serial_number, "
                      "reason, old_station, old_baud, new_station, new_baud, measured, pass, cancelled, retest "
                      "FROM modules%1 ORDER BY started DESC, id DESC")
                      .arg(where.isEmpty() ? QString() : QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "))));
    for (const QVariant& value : values) query.addBindValue(value);
    if (!query.exec()) {
        if (error) *error = QStringLiteral("读取记录失败：%1").arg(sqlReason(query.lastError()));
        return std::nullopt;
    }
    const auto number = [](const QVariant& v) { return v.isNull() ? -1 : v.toInt(); };
    std::vector<HistoryEntry> entries;
    while (query.next()) {
        HistoryEntry e;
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
        e.retest = retestFromWord(query.value(16).toString());
        entries.push_back(e);
    }
    if (query.lastError().isValid()) {
        if (error) *error = QStringLiteral("读取记录失败：%1").arg(sqlReason(query.lastError()));
        return std::nullopt;
    }
    return entries;
}

bool SqlTestRecord::saveModule(const ModuleResult& module, QString* error) {
    QString why;
    auto fail = [&] {
        rollback();
        if (error) *error = QStringLiteral("记录写入失败：%1").arg(why);
        return false;
    };
    const QDateTime dayTime = module.started.isValid()    ? module.started
                              : module.finished.isValid() ? module.finished
                                                          : QDateTime::currentDateTime();
    if (!beginWrite(&why)) {
        if (error) *error = QStringLiteral("记录写入失败：%1").arg(why);
        return false;
    }
    QSqlQuery query(m_db);
    query.prepare(
        QStringLiteral(
            "INSERT INTO modules (started, finished, day, bench, operator_name, plan_name, "
            "port, old_station, old_baud, new_station, new_baud, measured, pass, reason, "
            "serial_number, cancelled, retest) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)%1")
            .arg(isPostgres() ? QStringLiteral(" RETURNING id") : QString()));
    query.addBindValue(timeText(module.started));
    query.addBindValue(timeText(module.finished));
    // A module counts on the local day it started, even when it finishes after midnight.
    query.addBindValue(dayTime.toLocalTime().date().toString(Qt::ISODate));
    query.addBindValue(text(module.bench.isEmpty() ? QSysInfo::machineHostName() : module.bench));
    query.addBindValue(text(module.operatorName));
    query.addBindValue(text(module.planName));
    query.addBindValue(text(module.port));
    query.addBindValue(optionalInt(module.oldStation));
    query.addBindValue(optionalInt(module.oldBaud));
    query.addBindValue(optionalInt(module.newStation));
    query.addBindValue(optionalInt(module.newBaud));
    query.addBindValue(module.measured ? 1 : 0);
    query.addBindValue(module.pass ? 1 : 0);
    query.addBindValue(text(module.reason));
    query.addBindValue(text(module.serialNumber));
    query.addBindValue(module.cancelled ? 1 : 0);
    query.addBindValue(retestWord(module.retest));
    if (!exec(query, &why)) return fail();
    QVariant moduleId;
    if (isPostgres()) {
        if (query.next()) moduleId = query.value(0);
    } else {
        moduleId = query.lastInsertId();
    }
    query.finish();
    if (!moduleId.isValid()) {
        why = QStringLiteral("数据库没有给出模块的记录号");
        return fail();
    }
    moduleRowWritten();

    query.prepare(QStringLiteral(
        "INSERT INTO channel_results (module_id, reg, reference, tolerance, samples, "
        "mean, min_value, max_value, peak_to_peak, pass, reason) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    for (const ChannelResult& channel : module.channels) {
        query.addBindValue(moduleId);
        query.addBindValue(channel.reg);
        query.addBindValue(channel.reference ? finiteOrNull(*channel.reference)
                                             : QVariant(QMetaType::fromType<double>()));
        query.addBindValue(finiteOrNull(channel.tolerance));
        query.addBindValue(channel.samples);
        query.addBindValue(finiteOrNull(channel.mean));
        query.addBindValue(finiteOrNull(channel.min));
        query.addBindValue(finiteOrNull(channel.max));
        query.addBindValue(finiteOrNull(channel.peakToPeak));
        query.addBindValue(channel.pass ? 1 : 0);
        query.addBindValue(text(channel.reason));
        if (!exec(query, &why)) {
            why = QStringLiteral("寄存器 %1：%2").arg(channel.reg).arg(why);
            return fail();
        }
    }
    query.finish();
    if (!commit(&why)) return fail();
    return true;
}

std::optional<TestRecord::Summary> SqlTestRecord::summary(const QDate& day) {
    Summary summary;
    if (QString why; !connected(&why)) return std::nullopt;
    QSqlQuery query(m_db);
    query.prepare(
        QStringLiteral("SELECT COUNT(*), COALESCE(SUM(pass), 0) FROM modules WHERE day = ? AND cancelled = 0"));
    query.addBindValue(day.toString(Qt::ISODate));
    if (!query.exec() || !query.next()) return std::nullopt;
    summary.total = query.value(0).toInt();
    summary.passed = query.value(1).toInt();
    summary.failed = summary.total - summary.passed;
    return summary;
}

bool SqlTestRecord::exportCsv(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = QStringLiteral("导出失败：%1").arg(why);
        return false;
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(
            QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(path), file.errorString()));
    const QStringList header = {
        QStringLiteral("记录号"),   QStringLiteral("开始时间"), QStringLiteral("结束时间"),
        QStringLiteral("工位"),     QStringLiteral("操作员"),   QStringLiteral("序列号"),
        QStringLiteral("测试计划"),
        QStringLiteral("端口"),     QStringLiteral("原站号"),   QStringLiteral("原波特率"),
        QStringLiteral("新站号"),   QStringLiteral("新波特率"), QStringLiteral("已测量"),
        QStringLiteral("模块结果"), QStringLiteral("模块原因"), QStringLiteral("寄存器"),
        QStringLiteral("参考值"),   QStringLiteral("允差"),     QStringLiteral("采样数"),
        QStringLiteral("平均值"),   QStringLiteral("最小值"),   QStringLiteral("最大值"),
        QStringLiteral("峰峰值"),   QStringLiteral("通道结果"), QStringLiteral("通道原因"),
        // Last, so the columns spreadsheets already read stay where they were.
        QStringLiteral("复测")};
    // The BOM lets spreadsheet programs on Windows read the Chinese as UTF-8.
    file.write("\xEF\xBB\xBF" + header.join(QLatin1Char(',')).toUtf8() + kCsvLineEnd);

    if (QString why; !connected(&why)) return fail(why);
    QSqlQuery query(m_db);
    query.setForwardOnly(true);
    // The LEFT JOIN keeps a module whose steps failed before any channel was measured.
    if (!query.exec(QStringLiteral(
            "SELECT m.id, m.started, m.finished, m.bench, m.operator_name, m.serial_number, "
            "m.plan_name, m.port, m.old_station, "
            "m.old_baud, m.new_station, m.new_baud, m.measured, m.pass, m.reason, c.reg, "
            "c.reference, c.tolerance, "
            "c.samples, c.mean, c.min_value, c.max_value, c.peak_to_peak, c.pass, c.reason, m.retest "
            "FROM modules m LEFT JOIN channel_results c ON c.module_id = m.id ORDER BY m.id, "
            "c.reg")))
        return fail(sqlReason(query.lastError()));
    const auto verdict = [](const QVariant& pass) {
        return pass.isNull()  ? QString()
               : pass.toInt() ? QStringLiteral("合格")
                              : QStringLiteral("不合格");
    };
    QStringList cells;
    while (query.next()) {
        cells.clear();
        for (int column = 0; column <= 11; ++column) cells << cellText(query.value(column));
        cells << (query.value(12).toInt() ? QStringLiteral("是") : QStringLiteral("否"));
        cells << verdict(query.value(13)) << cellText(query.value(14));
        cells << cellText(query.value(15));
        for (int column = 16; column <= 17; ++column) cells << numberText(query.value(column));
        cells << cellText(query.value(18));
        for (int column = 19; column <= 22; ++column) cells << numberText(query.value(column));
        cells << verdict(query.value(23)) << cellText(query.value(24));
        switch (retestFromWord(query.value(25).toString())) {
            case Retest::Keep: cells << QStringLiteral("保留站号"); break;
            case Retest::Renew: cells << QStringLiteral("重新分配站号"); break;
            case Retest::None: cells << QString(); break;
        }
        file.write(cells.join(QLatin1Char(',')).toUtf8() + kCsvLineEnd);
    }
    if (query.lastError().isValid()) return fail(sqlReason(query.lastError()));
    if (!file.commit())
        return fail(
            QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(path), file.errorString()));
    return true;
}

}  // namespace production
