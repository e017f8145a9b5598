#pragma once
// Where a record lives, from the text a plan or the command line gives: an SQLite file path, or
// a PostgreSQL address "postgresql://user[:password]@host[:port]/database[?key=value&...]".
// Parts of the address are percent-decoded, so a Unix socket folder is written as the host
// "%2Frun%2Fpostgresql" or as "?host=/run/postgresql".
#include <QString>
#include <QStringList>

namespace production {

struct RecordAddress {
    enum class Kind { Invalid, Sqlite, Postgres };
    Kind kind = Kind::Invalid;
    QString path;  // SQLite: the file
    QString host, user, password, database;
    int port = -1;  // -1: the server's default
    // Further libpq settings from the query, as "key=value" (sslmode, connect_timeout, ...).
    QStringList options;
    QString error;  // why the text is no record address, in the tool's language
};

RecordAddress parseRecordAddress(const QString& where);

}  // namespace production
