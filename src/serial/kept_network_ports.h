#pragma once
// The network ports added in the window, kept between runs: "COM16=tcp://10.0.0.20:4001".
#include "serial/network_endpoint.h"
#include "serial/port_map.h"

#include <QStringList>

class KeptNetworkPorts {
public:
    QStringList entries() const;
    void keep(int port, const NetworkEndpoint& endpoint);
    // The port is no longer kept (removed from the list by the technician).
    void forget(const QString& device);
    // Maps each kept port into `map`, under its number when that is free (a --ports mapping or
    // an adapter may have taken it meanwhile), else under the highest free one. Entries that
    // no longer read right or find no number are described in `problems`.
    void mapInto(PortMap& map, QStringList* problems) const;
};
