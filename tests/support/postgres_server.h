/*
 * Runs a throwaway PostgreSQL cluster for tests. start() finds the newest installed server tools,
 * runs initdb into a temporary folder, starts the server on a socket in that folder and opens an
 * admin connection named "tst-admin". Every tool goes through run(), which switches to the
 * postgres user through runuser when the test runs as root. newDatabase() creates numbered
 * databases through the admin connection and returns an address for each. stop() closes that
 * connection and shuts the server down, and the destructor calls it. stopServer(), startServer()
 * and startAgain() let a test take the server away and bring it back with its data.
 */
#pragma once
// A PostgreSQL server of a test's own, for the record that benches share.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QVersionNumber>
#include <memory>
#include <pwd.h>
#include <unistd.h>

// A PostgreSQL server of the test's own: a cluster in a temporary folder, listening only on a
// Unix socket in that folder. The server refuses to run as root, so as root it runs as the
// `postgres` user.
class PostgresServer {
public:
    // stop() closes any admin connection first and returns without running pg_ctl when the server
    // is not marked running.
    ~PostgresServer() { stop(); }

    bool start(QString* why) {
        QString bin;
        QVersionNumber newest;
        // Keeps the highest numbered version folder that holds initdb: folders "14" and "16" give
        // /usr/lib/postgresql/16/bin, and the numeric comparison puts "9.6" below "14".
        for (const QString& version : QDir(QStringLiteral("/usr/lib/postgresql"))
                                          .entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QVersionNumber number = QVersionNumber::fromString(version);
            const QString candidate = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
            if (QFile::exists(candidate + QStringLiteral("/initdb")) && number > newest) {
                newest = number;
                bin = candidate;
            }
        }
        // Falls back to an initdb on PATH and uses its folder for pg_ctl as well.
        if (bin.isEmpty()) {
            const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
            if (!initdb.isEmpty()) bin = QFileInfo(initdb).absolutePath();
        }
        if (bin.isEmpty())
            return fail(why, QStringLiteral("no PostgreSQL server installed (initdb not found)"));
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            return fail(why, QStringLiteral("Qt's QPSQL driver is not installed"));
        m_bin = bin;
        if (!m_dir.isValid()) return fail(why, QStringLiteral("no temporary folder"));
        // As root, the temporary folder is handed to the postgres user so initdb can create the
        // data folder in it, and from here on every tool runs through runuser.
        if (geteuid() == 0) {
            const passwd* user = getpwnam("postgres");
            if (!user || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty())
                return fail(why,
                            QStringLiteral("running as root without a postgres user or runuser"));
            if (chown(QFile::encodeName(m_dir.path()).constData(), user->pw_uid, user->pw_gid) != 0)
                return fail(why, QStringLiteral("cannot hand the temporary folder to postgres"));
            m_asPostgres = true;
        }
        QString output;
        // Trust authentication lets the admin connection and the returned addresses connect
        // without a password. --no-sync skips flushing the new cluster to disk.
        if (!run(
                QStringLiteral("initdb"),
                {QStringLiteral("-D"), dataDir(), QStringLiteral("-U"), QStringLiteral("postgres"),
                 QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                 QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync")},
                &output))
            return fail(why, QStringLiteral("initdb failed: ") + output);
        if (!pgCtl(QStringLiteral("start"), &output))
            return fail(why, QStringLiteral("pg_ctl start failed: ") + output);
        // Set before the connection attempt, so when the connection fails stop() still shuts the
        // started server down.
        m_running = true;
        m_admin = std::make_unique<QSqlDatabase>(
            QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("tst-admin")));
        // A host given as a folder path makes the driver connect over the Unix socket in that
        // folder, not over TCP.
        m_admin->setHostName(m_dir.path());
        m_admin->setPort(kPort);
        m_admin->setUserName(QStringLiteral("postgres"));
        m_admin->setDatabaseName(QStringLiteral("postgres"));
        if (!m_admin->open())
            return fail(why, QStringLiteral("cannot connect: ") + m_admin->lastError().text());
        return true;
    }

    bool restart(QString* output) { return pgCtl(QStringLiteral("restart"), output); }

    // The server stopped and started again, its databases kept: a record's server that went
    // away for a while. The test's own connection does not survive it.
    bool stopServer(QString* output) {
        // Stops through pg_ctl with no log or start options, and leaves m_running and the admin
        // connection untouched, so startServer() can follow.
        return run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("fast"),
                    QStringLiteral("-w"), QStringLiteral("stop")},
                   output);
    }
    bool startServer(QString* output) { return pgCtl(QStringLiteral("start"), output); }
    // The server back after stop(), with the same databases.
    bool startAgain(QString* output) {
        // Acts only after stop() has cleared m_running. It rebuilds the admin connection that
        // stop() removed.
        if (m_running) return true;
        if (!pgCtl(QStringLiteral("start"), output)) return false;
        m_running = true;
        m_admin = std::make_unique<QSqlDatabase>(
            QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("tst-admin")));
        m_admin->setHostName(m_dir.path());
        m_admin->setPort(kPort);
        m_admin->setUserName(QStringLiteral("postgres"));
        m_admin->setDatabaseName(QStringLiteral("postgres"));
        return m_admin->open();
    }

    // The held handle is reset before removeDatabase(), so no copy of the named connection remains
    // when it is removed.
    void stop() {
        if (m_admin) {
            m_admin->close();
            m_admin.reset();
            QSqlDatabase::removeDatabase(QStringLiteral("tst-admin"));
        }
        if (!m_running) return;
        QString output;
        // Immediate mode stops without waiting for clients. The result is ignored because there is
        // nothing left to report to.
        run(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"), dataDir(), QStringLiteral("-m"), QStringLiteral("immediate"),
             QStringLiteral("-w"), QStringLiteral("stop")},
            &output);
        m_running = false;
    }

    // A fresh database for one test, and its address with the socket folder percent-encoded.
    QString newDatabase() {
        // Names count up from record_1 for each server object, and the name goes into the SQL as a
        // bare identifier. On failure the result is an empty string.
        const QString name = QStringLiteral("record_%1").arg(++m_databases);
        QSqlQuery query(*m_admin);
        if (!query.exec(QStringLiteral("CREATE DATABASE %1").arg(name))) return QString();
        return QStringLiteral("postgresql://postgres@%1:%2/%3")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_dir.path())), QString::number(kPort),
                 name);
    }

    QString socketDir() const { return m_dir.path(); }

private:
    static constexpr int kPort = 5432;  // only names the socket file in the private folder

    static bool fail(QString* why, const QString& text) {
        *why = text;
        return false;
    }
    QString dataDir() const { return m_dir.path() + QStringLiteral("/data"); }

    // Each start or restart passes the socket folder with -k and the port with -p. An empty
    // listen_addresses keeps TCP closed, and fsync is off. -w waits up to 60 s for the action, and
    // the server log goes to the temporary folder.
    bool pgCtl(const QString& action, QString* output) {
        return run(QStringLiteral("pg_ctl"),
                   {QStringLiteral("-D"), dataDir(), QStringLiteral("-l"),
                    m_dir.path() + QStringLiteral("/log"), QStringLiteral("-w"),
                    QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-m"),
                    QStringLiteral("fast"), QStringLiteral("-o"),
                    QStringLiteral("-k %1 -p %2 -c listen_addresses='' -c fsync=off")
                        .arg(m_dir.path())
                        .arg(kPort),
                    action},
                   output);
    }

    // As root the command becomes "runuser -u postgres -- <tool> <arguments>", with the four words
    // prepended in reverse order. stdout and stderr are merged. Success needs the process to
    // finish within 120 s, exit normally and return code 0. The output is captured on failure too,
    // for the error text.
    bool run(const QString& tool, QStringList arguments, QString* output) {
        QProcess process;
        QString program = m_bin + QLatin1Char('/') + tool;
        if (m_asPostgres) {
            arguments.prepend(program);
            arguments.prepend(QStringLiteral("--"));
            arguments.prepend(QStringLiteral("postgres"));
            arguments.prepend(QStringLiteral("-u"));
            program = QStringLiteral("runuser");
        }
        process.setWorkingDirectory(m_dir.path());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
        const bool ok = process.waitForFinished(120000) &&
                        process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
        *output = QString::fromLocal8Bit(process.readAll());
        return ok;
    }

    // QTemporaryDir replaces XXXXXX with a unique suffix and removes the folder, cluster included,
    // when the object is destroyed.
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/tst-pg-XXXXXX")};
    QString m_bin;
    bool m_asPostgres = false, m_running = false;
    int m_databases = 0;
    std::unique_ptr<QSqlDatabase> m_admin;
};

