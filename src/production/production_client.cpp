/*
 * Offers the bauds and fills in the entries the engine reads as typed: setRead prepares a
 * function-3 read with an empty data entry, and setModuleSettings gives the station and baud the
 * engine then reads as the module's new settings.
 */
#include "production/production_client.h"

namespace production {

const QStringList& ProductionClient::bauds() {
    static const QStringList list{QStringLiteral("4800"), QStringLiteral("9600"), QStringLiteral("19200"),
                                  QStringLiteral("38400"), QStringLiteral("57600")};
    return list;
}

void ProductionClient::setRead(int station, int address, int count) {
    m_entries = {QString::number(station).toStdString(), "3", QString::number(address).toStdString(),
                 QString::number(count).toStdString(), {}};
}

void ProductionClient::setModuleSettings(int station, int baud) {
    m_moduleStation = QString::number(station);
    m_moduleBaud = QString::number(baud);
}

}  // namespace production
