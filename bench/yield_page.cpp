// The yield page under a large record: fills a record (SQLite file or postgresql://…) with
// modules as several benches keep them, then times tarveno-cli serve's answers.
// Usage: tarveno-page-bench fill RECORD [modules, 100000] [days, 50]
//        tarveno-page-bench load URL [requests, 200] [at a time, 20]
#include <QCoreApplication>
#include <QDate>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "common/iso_time.h"
#include "production/record_address.h"
#include "production/test_record.h"

namespace {

// Prints the text on stderr with the program's prefix and returns 1, so a caller can end with
// `return fail(why)` and hand that 1 on as the exit code.
int fail(const QString& text) {
    std::fprintf(stderr, "tarveno-page-bench: %s\n", qPrintable(text));
    return 1;
}

// Opens a connection named "fill" to the record, using the file path for SQLite or host, port,
// user, password and database for PostgreSQL. If opening fails, it still returns the handle and
// puts the driver's error in *why, so callers must check isOpen().
QSqlDatabase connect(const production::RecordAddress& address, QString* why) {
    QSqlDatabase db;
    if (address.kind == production::RecordAddress::Kind::Sqlite) {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
        db.setDatabaseName(address.path);
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("fill"));
        db.setHostName(address.host);
        db.setPort(address.port);
        db.setUserName(address.user);
        db.setPassword(address.password);
        db.setDatabaseName(address.database);
    }
    if (!db.open()) *why = db.lastError().text();
    return db;
}

// Runs one statement on its own query. On failure, *why gets the driver's error and the first 200
// characters of the statement, which is enough to tell which INSERT failed without printing
// hundreds of rows.
bool exec(QSqlDatabase& db, const QString& statement, QString* why) {
    QSqlQuery query(db);
    if (query.exec(statement)) return true;
    *why = query.lastError().text() + QStringLiteral(" in ") + statement.left(200);
    return false;
}

// Wraps text in single quotes to make an SQL literal. The texts passed here (times, days, bench
// and operator names, reasons, serials) contain no quote of their own.
QString quoted(const QString& text) { return QLatin1Char('\'') + text + QLatin1Char('\''); }

// A line's day: four benches, six operators, modules from 07:00 to 23:00; one in twenty fails
// (most often a channel out of tolerance), and most failed modules are retested later.
int fill(const QString& where, int modules, int days) {
    QString why;
    const production::RecordAddress address = production::parseRecordAddress(where);
    if (address.kind == production::RecordAddress::Kind::Invalid) return fail(address.error);
    {
        // The tool's own code makes the tables and indexes.
        auto record = production::TestRecord::open(where, &why);
        if (!record) return fail(why);
    }
    // By now the tool's record object from the scope above is gone. This second connection writes
    // the rows with plain SQL.
    QSqlDatabase db = connect(address, &why);
    if (!db.isOpen()) return fail(why);
    const bool postgres = address.kind == production::RecordAddress::Kind::Postgres;
    QElapsedTimer timer;
    timer.start();
    const QStringList benches = {QStringLiteral("BENCH-1"), QStringLiteral("BENCH-2"),
                                 QStringLiteral("BENCH-3"), QStringLiteral("BENCH-4")};
    const QStringList operators = {QStringLiteral("张三"), QStringLiteral("李四"),
                                   QStringLiteral("王五"), QStringLiteral("赵六"),
                                   QStringLiteral("陈工"), QStringLiteral("刘工")};
    // Modules are spread evenly over the days, at least one a day. For example, 100000 over 50
    // gives 2000 a day. Day indexes are clamped to the last day, so any remainder lands there:
    // 1000 over 3 gives 333, 333 and 334.
    const int perDay = std::max(1, modules / days);
    // The earliest day, chosen so that the last of the `days` days is today.
    const QDate first = QDate::currentDate().addDays(-(days - 1));
    // The number of module rows collected before one multi-row INSERT. Each module also brings up
    // to 12 channel rows.
    const int batch = 500;
    int serial = 0;
    QStringList moduleRows, channelRows;
    // Sends the pending module rows and then their channel rows as two multi-row INSERTs. Because
    // of `&&`, the channel rows are skipped when the module rows fail. Both lists are cleared
    // whatever the result, and an empty batch counts as success.
    const auto flush = [&]() -> bool {
        if (moduleRows.isEmpty()) return true;
        const bool ok =
            exec(db,
                 QStringLiteral(
                     "INSERT INTO modules (id, started, finished, day, bench, operator_name, "
                     "plan_name, port, old_station, old_baud, new_station, new_baud, measured, "
                     "pass, reason, serial_number, cancelled) VALUES ") +
                     moduleRows.join(QLatin1Char(',')),
                 &why) &&
            exec(db,
                 QStringLiteral(
                     "INSERT INTO channel_results (module_id, reg, reference, tolerance, samples, "
                     "mean, min_value, max_value, peak_to_peak, pass, reason) VALUES ") +
                     channelRows.join(QLatin1Char(',')),
                 &why);
        moduleRows.clear();
        channelRows.clear();
        return ok;
    };
    // All rows go in one transaction. Any failure below returns before COMMIT.
    if (!exec(db, QStringLiteral("BEGIN"), &why)) return fail(why);
    for (int i = 0; i < modules; ++i) {
        // With 2000 a day, module 4500 falls on day 2 as the 500th of that day.
        const int dayIndex = std::min(days - 1, i / perDay);
        const int inDay = i - dayIndex * perDay;
        // Today's modules end now, as they would on a running line.
        const QDate date = first.addDays(dayIndex);
        // The seconds that a day's modules are spread over. A past day gets 57600 s, which is
        // 07:00 to 23:00. Today gets 07:00 until now, but at least 600 s, so a run before 07:10
        // (where secsTo can even be negative) still spans ten minutes.
        const qint64 span = date == QDate::currentDate()
                                ? std::max<qint64>(600, QTime(7, 0).secsTo(QTime::currentTime()))
                                : 57600;
        // The start is inDay * span / perDay seconds after 07:00, computed in qint64. For example,
        // inDay 1000 of 2000 over 57600 s gives 28800 s, which is 15:00.
        const QDateTime started = QDateTime(date, QTime(7, 0)).addSecs(inDay * span / perDay);
        // In each run of 20 modules, module 0 fails and module 1 retests it.
        const bool retest = i % 20 == 1;  // the module that failed just before, tested again
        const bool pass = i % 20 != 0;
        const int id = i + 1;
        // The serial advances for every module except a retest, which takes the previous number,
        // the failed module's. For example, i 20 gets SN0000020 and so does i 21, then i 22 gets
        // SN0000021.
        const QString sn =
            QStringLiteral("SN%1").arg(retest ? serial : ++serial, 7, 10, QLatin1Char('0'));
        // This cycles over 0–11 and shifts values from 4 up by two, so the failing register is one
        // of 0–3 or 6–13, the registers that get channel rows. For example, 4 maps to register 6.
        const int badReg = (i / 20) % 12 + ((i / 20) % 12 >= 4 ? 2 : 0);
        // Failed modules get one of three texts. Groups where (i / 20) % 7 is 0 get the first,
        // which names no channel. Of the other groups, those where (i / 20) % 3 is 0 get the
        // second, and the rest get the third. The second and third both name channel badReg + 1.
        const QString reason = pass                ? QString()
                               : (i / 20) % 7 == 0 ? QStringLiteral("读取模块参数失败：无应答")
                               : (i / 20) % 3 == 0
                                   ? QStringLiteral("通道%1 波动 1.6 > 1.0").arg(badReg + 1)
                                   : QStringLiteral("通道%1 超差 +3.2").arg(badReg + 1);
        // Only failures with the first text are left unmeasured, and they get no channel rows.
        const bool measured = pass || (i / 20) % 7 != 0;
        // The multi-string arg() fills %2 to %6 in one pass. The operator changes every 7 modules.
        // The bench shifts by one with each group of 20. The new station runs 1 + i % 247, that is
        // 1–247.
        moduleRows << QStringLiteral(
                          "(%1,%2,%3,%4,%5,%6,'出厂检验','COM3',1,9600,%7,19200,%8,%9,%10,%11,0)")
                          .arg(id)
                          .arg(quoted(isoLocalTime(started)),
                               quoted(isoLocalTime(started.addSecs(25))),
                               quoted(started.date().toString(Qt::ISODate)),
                               quoted(benches[(i + i / 20) % benches.size()]),
                               quoted(operators[(i / 7) % operators.size()]))
                          .arg(1 + i % 247)
                          .arg(measured ? 1 : 0)
                          .arg(pass ? 1 : 0)
                          .arg(quoted(reason), quoted(sn));
        // A measured module gets 12 channel rows: registers 0–13 without 4 and 5. The reference is
        // 100 * reg, the tolerance 2 and the samples 20. The mean is off by 0.25, or by 3.2 on the
        // failing register of a failed module.
        if (measured) {
            for (int reg = 0; reg < 14; ++reg) {
                if (reg == 4 || reg == 5) continue;
                const bool channelPass = pass || reg != badReg;
                channelRows << QStringLiteral("(%1,%2,%3,2,20,%4,%5,%6,0.9,%7,%8)")
                                   .arg(id)
                                   .arg(reg)
                                   .arg(100 * reg)
                                   .arg(100 * reg + (channelPass ? 0.25 : 3.2))
                                   .arg(100 * reg - 0.2)
                                   .arg(100 * reg + 0.7)
                                   .arg(channelPass ? 1 : 0)
                                   .arg(quoted(channelPass ? QString() : reason));
            }
        }
        // A failed batch returns without COMMIT, so the transaction is never committed.
        if (moduleRows.size() >= batch && !flush()) return fail(why);
    }
    // Sends the last, partial batch.
    if (!flush()) return fail(why);
    // The ids were written explicitly, so on PostgreSQL the sequence named modules_id_seq is set
    // to the highest id. Later inserts that draw ids from it then start after the filled rows.
    if (postgres &&
        !exec(db, QStringLiteral("SELECT setval('modules_id_seq', (SELECT MAX(id) FROM modules))"),
              &why))
        return fail(why);
    if (!exec(db, QStringLiteral("COMMIT"), &why)) return fail(why);
    // The statistics a long-lived record has, so the planner knows the day index is selective.
    exec(db, QStringLiteral("ANALYZE"), &why);
    // The time shown covers the inserts, the commit and ANALYZE.
    std::printf("filled: %d modules over %d days (%d a day), %.1f s\n", modules, days, perDay,
                timer.nsecsElapsed() / 1e9);
    return 0;
}

// One request on a connection of its own; the server closes it after the answer.
class Exchange : public QObject {
public:
    // The clock starts before connecting, so each timing includes the TCP connect. The request is
    // sent only once the socket reports connected. All bytes read are kept until the end.
    Exchange(const QUrl& base, const QByteArray& target, std::function<void(int, double)> done)
        : m_done(std::move(done)) {
        m_timer.start();
        connect(&m_socket, &QTcpSocket::connected, this, [this, target] {
            m_socket.write("GET " + target + " HTTP/1.1\r\nHost: bench\r\n\r\n");
        });
        connect(&m_socket, &QTcpSocket::readyRead, this, [this] { m_bytes += m_socket.readAll(); });
        connect(&m_socket, &QTcpSocket::disconnected, this, [this] { finish(); });
        connect(&m_socket, &QTcpSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError error) {
                    // RemoteHostClosedError is the normal end of an answer here. The disconnected
                    // signal that comes with it does the finishing.
                    if (error != QAbstractSocket::RemoteHostClosedError) finish();
                });
        // Port 80 is only a default; load() already rejects URLs without a port.
        m_socket.connectToHost(base.host(), static_cast<quint16>(base.port(80)));
    }

private:
    // Runs at most once, because both the error and the disconnect can reach it. It takes any last
    // bytes and reads the status from bytes 9–11: "HTTP/1.1 200 OK" gives 200. Any other start,
    // including an empty reply, gives 0, which is counted as other.
    void finish() {
        if (m_finished) return;
        m_finished = true;
        m_bytes += m_socket.readAll();
        const int status = m_bytes.startsWith("HTTP/1.1 ") ? m_bytes.mid(9, 3).toInt() : 0;
        m_done(status, m_timer.nsecsElapsed() / 1e6);
    }
    QTcpSocket m_socket;
    QElapsedTimer m_timer;
    QByteArray m_bytes;
    bool m_finished = false;
    std::function<void(int, double)> m_done;
};

// ms holds each finished request's time. ok counts status 200, and other counts everything else,
// including 0 for no readable status.
struct Timings {
    std::vector<double> ms;
    int ok = 0, other = 0;
    // Sorts the times in place and picks by rank, clamped to the last entry. With 50 times, the
    // median is index 25 and p95 is index 47.
    QString line() {
        std::sort(ms.begin(), ms.end());
        if (ms.empty()) return QStringLiteral("none");
        const auto at = [&](double share) {
            return ms[std::min(ms.size() - 1, size_t(share * ms.size()))];
        };
        return QStringLiteral("%1 answered 200, %2 other; median %3 ms, p95 %4 ms, max %5 ms")
            .arg(ok)
            .arg(other)
            .arg(at(0.5), 0, 'f', 1)
            .arg(at(0.95), 0, 'f', 1)
            .arg(ms.back(), 0, 'f', 1);
    }
};

// `total` requests of the targets in turn, `atATime` open at once; waits for all.
Timings run(const QUrl& base, const QList<QByteArray>& targets, int total, int atATime) {
    Timings timings;
    int started = 0, finished = 0;
    QEventLoop loop;
    std::vector<std::unique_ptr<Exchange>> exchanges;
    // Starts one exchange, taking the targets in turn, until `started` reaches total. Each
    // finished exchange starts the next one, so atATime stay open. The exchanges are kept in the
    // vector until run() returns.
    std::function<void()> next = [&] {
        if (started >= total) return;
        const QByteArray target = targets[started % targets.size()];
        ++started;
        exchanges.push_back(std::make_unique<Exchange>(base, target, [&](int status, double ms) {
            timings.ms.push_back(ms);
            (status == 200 ? timings.ok : timings.other)++;
            // The loop quits once all have finished. The next() that is still scheduled finds
            // started == total and returns.
            if (++finished == total) loop.quit();
            // Deferred to the loop so that the new exchange is made outside the finishing socket's
            // signal handler.
            QTimer::singleShot(0, &loop, next);
        }));
    };
    // When atATime exceeds total, the extra calls return at once.
    for (int i = 0; i < atATime; ++i) next();
    // If the two-minute bound ends the loop first, requests still open are not counted in the
    // timings.
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);  // a bound, whatever happens
    loop.exec();
    return timings;
}

// The URL must name its port explicitly.
int load(const QString& url, int total, int atATime) {
    const QUrl base(url);
    if (!base.isValid() || base.port() <= 0)
        return fail(QStringLiteral("not a server address: ") + url);
    // Today's date, which is the last day that fill writes.
    const QByteArray today = QDate::currentDate().toString(Qt::ISODate).toLatin1();
    const QByteArray day = "/api/day?date=" + today;
    const QByteArray page = "/?date=" + today;
    // With fill's numbering, SN0000021 belongs to the module with id 23, a first test that passes.
    const QByteArray modules = "/api/modules?serial=SN0000021";
    // Warm: the first request opens the record.
    run(base, {day, page}, 4, 1);
    std::printf("GET %s, one at a time (50): %s\n", day.constData(),
                qPrintable(run(base, {day}, 50, 1).line()));
    std::printf("GET %s, one at a time (50): %s\n", page.constData(),
                qPrintable(run(base, {page}, 50, 1).line()));
    std::printf("GET %s, one at a time (50): %s\n", modules.constData(),
                qPrintable(run(base, {modules}, 50, 1).line()));
    QElapsedTimer wall;
    wall.start();
    Timings mixed = run(base, {page, day}, total, atATime);
    // The wall time covers the whole mixed run, so the rate is total / seconds.
    const double seconds = wall.nsecsElapsed() / 1e9;
    std::printf(
        "%d requests (page and day JSON in turn), %d at a time: %s; %.2f s, %.0f requests/s\n",
        total, atATime, qPrintable(mixed.line()), seconds, total / seconds);
    // Returns 2 when any request did not answer 200 or did not finish within the bound. This keeps
    // it apart from 1, which means bad arguments or an unreachable record.
    return mixed.ok == total ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList a = app.arguments();
    // toInt() gives 0 for text that is not a number.
    if (a.size() >= 3 && a[1] == QLatin1String("fill"))
        return fill(a[2], a.size() > 3 ? a[3].toInt() : 100000, a.size() > 4 ? a[4].toInt() : 50);
    if (a.size() >= 3 && a[1] == QLatin1String("load"))
        return load(a[2], a.size() > 3 ? a[3].toInt() : 200, a.size() > 4 ? a[4].toInt() : 20);
    std::fprintf(stderr,
                 "usage: tarveno-page-bench fill RECORD [modules] [days]\n"
                 "       tarveno-page-bench load URL [requests] [at a time]\n");
    return 1;
}
