#pragma once
// The yield page's HTTP server on Qt HTTP Server: it parses requests and keeps connections, and
// this class answers GET and HEAD only (405 for every other method). What reads the record goes
// to the record workers' threads and comes back as an answer written later, so the server's
// thread only ever parses, routes and writes. Each connection is closed after its answer, and
// one that has not asked anything within kConnectionLimitMs is dropped: a slow or stuck client
// holds nothing for long.
#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <map>
#include <vector>

#include "production/record_address.h"
#include "yield_page/page_answer.h"

class QThread;
class QTcpServer;

namespace yield_page {

class RecordWorker;

class YieldPageServer : public QAbstractHttpServer {
public:
    struct Settings {
        production::RecordAddress record;
        QString reportDir;  // empty: no report links
        int workers = 2;    // threads that read the record, each with its own connection
    };
    explicit YieldPageServer(Settings settings, QObject* parent = nullptr);
    ~YieldPageServer() override;

    // Listens on `address`:`port` (0: a free port); false with the reason in the tool's language.
    bool start(const QHostAddress& address, quint16 port, QString* why);
    quint16 port() const;

    static constexpr int kConnectionLimitMs = 30000;

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Worker {
        QThread* thread = nullptr;
        RecordWorker* worker = nullptr;
        int busy = 0;  // requests handed over and not answered yet
    };
    struct Pending {
        QPointer<QTcpSocket> socket;  // gone when the client left before its answer
        bool head = false;
        size_t worker = 0;
    };
    void deliver(quint64 ticket, const PageAnswer& answer);

    Settings m_settings;
    QTcpServer* m_listener = nullptr;
    std::vector<Worker> m_workers;
    std::map<quint64, Pending> m_pending;
    quint64 m_nextTicket = 0;
};

// The answer as HTTP/1.1 bytes, closing the connection; no body for HEAD.
QByteArray httpBytes(const PageAnswer& answer, bool head);

}  // namespace yield_page
