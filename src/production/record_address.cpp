#include "production/record_address.h"

#include <QRegularExpression>
#include <QUrl>

namespace production {

namespace {

QString decoded(QStringView part) { return QUrl::fromPercentEncoding(part.toUtf8()); }

RecordAddress invalid(const QString& why) {
    RecordAddress address;
    address.error = QStringLiteral("记录地址无效：%1").arg(why);
    return address;
}

bool parsePort(const QString& text, int* port) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1 || value > 65535) return false;
    *port = value;
    return true;
}

// A libpq setting as QPSQL hands it on: in quotes, so a value with a space stays one value.
QString connectOption(const QString& key, QString value) {
    value.replace(QLatin1String("\\"), QLatin1String("\\\\"))
        .replace(QLatin1String("'"), QLatin1String("\\'"));
    return key + QStringLiteral("='") + value + QLatin1Char('\'');
}

RecordAddress parsePostgres(QStringView rest) {
    RecordAddress address;
    address.kind = RecordAddress::Kind::Postgres;

    qsizetype authorityEnd = rest.size();
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest[i] == u'/' || rest[i] == u'?') {
            authorityEnd = i;
            break;
        }
    }
    const QStringView authority = rest.left(authorityEnd);
    QStringView pathAndQuery = rest.mid(authorityEnd);

    QStringView hostPort = authority;
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        const QStringView userInfo = authority.left(at);
        hostPort = authority.mid(at + 1);
        const qsizetype colon = userInfo.indexOf(u':');
        address.user = decoded(colon >= 0 ? userInfo.left(colon) : userInfo);
        if (colon >= 0) address.password = decoded(userInfo.mid(colon + 1));
    }

    QStringView portText;
    if (hostPort.startsWith(u'[')) {  // [::1]:5432
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0) return invalid(QStringLiteral("主机地址缺少“]”"));
        address.host = hostPort.mid(1, close - 1).toString();
        const QStringView after = hostPort.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':')) return invalid(QStringLiteral("主机地址后应为端口"));
            portText = after.mid(1);
        }
    } else {
        const qsizetype colon = hostPort.lastIndexOf(u':');
        address.host = decoded(colon >= 0 ? hostPort.left(colon) : hostPort);
        if (colon >= 0) portText = hostPort.mid(colon + 1);
    }
    if (!portText.isEmpty() && !parsePort(portText.toString(), &address.port))
        return invalid(QStringLiteral("端口“%1”不是 1–65535 的数").arg(portText));

    QStringView query;
    const qsizetype question = pathAndQuery.indexOf(u'?');
    if (question >= 0) {
        query = pathAndQuery.mid(question + 1);
        pathAndQuery = pathAndQuery.left(question);
    }
    if (pathAndQuery.startsWith(u'/')) address.database = decoded(pathAndQuery.mid(1));

    static const QRegularExpression keyPattern(QStringLiteral("^[a-z_]+$"));
    for (const QStringView pair : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf(u'=');
        if (equals <= 0) return invalid(QStringLiteral("“%1”应写成 键=值").arg(pair));
        const QString key = decoded(pair.left(equals));
        const QString value = decoded(pair.mid(equals + 1));
        if (key == QLatin1String("host")) {
            address.host = value;
        } else if (key == QLatin1String("port")) {
            if (!parsePort(value, &address.port))
                return invalid(QStringLiteral("端口“%1”不是 1–65535 的数").arg(value));
        } else if (key == QLatin1String("user")) {
            address.user = value;
        } else if (key == QLatin1String("password")) {
            address.password = value;
        } else if (key == QLatin1String("dbname")) {
            address.database = value;
        } else if (keyPattern.match(key).hasMatch() && !value.contains(QLatin1Char(';'))) {
            // QPSQL turns ';' into the separator of its settings.
            address.options << connectOption(key, value);
        } else {
            return invalid(QStringLiteral("设置“%1”无法使用").arg(key));
        }
    }
    if (address.database.isEmpty()) return invalid(QStringLiteral("缺少数据库名（…/数据库名）"));
    return address;
}

}  // namespace

RecordAddress parseRecordAddress(const QString& where) {
    const QString text = where.trimmed();
    if (text.isEmpty()) return invalid(QStringLiteral("未给出记录文件或数据库地址"));
    for (const QLatin1String scheme :
         {QLatin1String("postgresql://"), QLatin1String("postgres://")}) {
        if (text.startsWith(scheme, Qt::CaseInsensitive))
            return parsePostgres(QStringView(text).mid(scheme.size()));
    }
    if (text.contains(QLatin1String("://")))
        return invalid(QStringLiteral("“%1”既不是文件路径，也不是 postgresql:// 地址").arg(text));
    RecordAddress address;
    address.kind = RecordAddress::Kind::Sqlite;
    address.path = text;
    return address;
}

}  // namespace production
