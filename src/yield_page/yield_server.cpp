/*
 * Serves the yield page over HTTP. A listener gives each accepted socket an abort timer.
 * handleRequest answers a refused method or an invalid or unknown path at once, on the server's
 * thread, and hands every other route to the worker with the fewest unanswered requests. That
 * worker's answer comes back as a queued call to deliver, which finds the request by its ticket in
 * m_pending, lowers the worker's busy count, and writes only if the socket is still there and
 * connected. httpBytes builds every response, and each write is followed by disconnectFromHost.
 */
#include "yield_page/yield_server.h"

#include <QHttpServerRequest>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "yield_page/page_routes.h"
#include "yield_page/record_worker.h"

namespace yield_page {

namespace {

// Gives every connection a deadline from its first moment: one that has not been answered by
// then (a client that sends its request a byte a minute) is dropped.
class PageListener : public QTcpServer {
public:
    using QTcpServer::QTcpServer;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The socket is the timer's context, so the timer goes away with the socket; a socket
        // still alive after kConnectionLimitMs is aborted whatever its state.
        QTimer::singleShot(YieldPageServer::kConnectionLimitMs, socket,
                           [socket] { socket->abort(); });
        addPendingConnection(socket);
    }
};

// Only the statuses the page sends get their own phrase; any other code keeps its number but is
// sent with "Internal Server Error".
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return QByteArrayLiteral("OK");
        case 400:
            return QByteArrayLiteral("Bad Request");
        case 404:
            return QByteArrayLiteral("Not Found");
        case 405:
            return QByteArrayLiteral("Method Not Allowed");
        case 503:
            return QByteArrayLiteral("Service Unavailable");
        default:
            return QByteArrayLiteral("Internal Server Error");
    }
}

}  // namespace

QByteArray httpBytes(const PageAnswer& answer, bool head) {
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' +
                       reasonPhrase(answer.status) + "\r\n";
    const auto header = [&](const QByteArray& name, const QByteArray& value) {
        bytes += name + ": " + value + "\r\n";
    };
    header("Content-Type", answer.contentType);
    // The body's length is sent for HEAD too, although no body follows, so the client learns the
    // size a GET would get.
    header("Content-Length", QByteArray::number(answer.body.size()));
    // Every figure is read anew: a cached page would show an old count.
    header("Cache-Control", "no-store");
    header("X-Content-Type-Options", "nosniff");
    header("Referrer-Policy", "no-referrer");
    header("Connection", "close");
    if (answer.status == 503) header("Retry-After", "10");
    // The answer's own headers, such as Allow on a 405, come after the fixed ones unchanged.
    for (const auto& [name, value] : answer.headers) header(name, value);
    bytes += "\r\n";
    if (!head) bytes += answer.body;
    return bytes;
}

YieldPageServer::YieldPageServer(Settings settings, QObject* parent)
    : QAbstractHttpServer(parent), m_settings(std::move(settings)) {
    // A setting of 0 or less still makes one worker, so min_element in handleRequest always finds
    // one.
    const int count = std::max(1, m_settings.workers);
    for (int i = 0; i < count; ++i) {
        Worker w;
        w.thread = new QThread;
        w.thread->setObjectName(QStringLiteral("record-reader-%1").arg(i + 1));
        w.worker = new RecordWorker(m_settings.record, m_settings.reportDir);
        w.worker->moveToThread(w.thread);
        // The reader's connection is closed on its own thread, as Qt SQL requires.
        QObject::connect(w.thread, &QThread::finished, w.worker, &QObject::deleteLater);
        w.thread->start();
        m_workers.push_back(w);
    }
}

YieldPageServer::~YieldPageServer() {
    for (Worker& w : m_workers) {
        // The thread's finished signal runs the worker's deleteLater on that thread; wait returns
        // only after the thread has ended, before the QThread is deleted.
        w.thread->quit();
        w.thread->wait();
        delete w.thread;
    }
}

bool YieldPageServer::start(const QHostAddress& address, quint16 port, QString* why) {
    // The listener is kept only when listen succeeds; otherwise m_listener is left as it was, so
    // port() stays 0 if no start has succeeded.
    auto* listener = new PageListener(this);
    if (!listener->listen(address, port)) {
        if (why) *why = listener->errorString();
        delete listener;
        return false;
    }
    m_listener = listener;
    bind(listener);
    return true;
}

quint16 YieldPageServer::port() const { return m_listener ? m_listener->serverPort() : 0; }

bool YieldPageServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const auto method = request.method();
    const bool head = method == QHttpServerRequest::Method::Head;
    // Returning true tells the base class the request was handled.
    const auto answerNow = [&](PageAnswer answer) {
        socket->write(httpBytes(answer, head));
        socket->disconnectFromHost();
        return true;
    };
    // The method is checked before the route, so a POST to an unknown path gets 405, not 404.
    if (method != QHttpServerRequest::Method::Get && !head) {
        PageAnswer refused = textAnswer(405, QStringLiteral("此页面只读：只接受 GET 和 HEAD 请求"));
        refused.headers.append({QByteArrayLiteral("Allow"), QByteArrayLiteral("GET, HEAD")});
        return answerNow(refused);
    }
    const Route route = routeFor(request.url());
    if (route.kind == Route::Kind::Refused)
        return answerNow(textAnswer(400, QStringLiteral("路径无效")));
    if (route.kind == Route::Kind::NotFound)
        return answerNow(textAnswer(404, QStringLiteral("没有这个页面")));

    // The least busy worker reads the record; the answer comes back to this thread.
    const auto least =
        std::min_element(m_workers.begin(), m_workers.end(),
                         [](const Worker& a, const Worker& b) { return a.busy < b.busy; });
    const size_t index = static_cast<size_t>(least - m_workers.begin());
    ++least->busy;
    // Tickets start at 1 and only grow, so each pending request has its own key.
    const quint64 ticket = ++m_nextTicket;
    m_pending[ticket] = {QPointer<QTcpSocket>(socket), head, index};
    RecordWorker* worker = least->worker;
    QMetaObject::invokeMethod(
        worker,
        [this, worker, route, ticket] {
            PageAnswer answer = worker->answer(route);
            QMetaObject::invokeMethod(
                this, [this, ticket, answer = std::move(answer)] { deliver(ticket, answer); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    return true;
}

void YieldPageServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    // handleRequest answers every request; kept for the base class.
    socket->write(httpBytes(textAnswer(404, QStringLiteral("没有这个页面")), false));
    socket->disconnectFromHost();
}

void YieldPageServer::deliver(quint64 ticket, const PageAnswer& answer) {
    const auto found = m_pending.find(ticket);
    if (found == m_pending.end()) return;
    const Pending pending = found->second;
    m_pending.erase(found);
    // busy is lowered before the socket is checked, so a client that left still frees its worker's
    // slot.
    --m_workers[pending.worker].busy;
    QTcpSocket* socket = pending.socket.data();
    if (!socket || socket->state() != QAbstractSocket::ConnectedState) return;
    socket->write(httpBytes(answer, pending.head));
    socket->disconnectFromHost();
}

}  // namespace yield_page
