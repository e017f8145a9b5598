#pragma once
// One answer of the server, as values: status, headers, body. Made by the record's worker
// (or at once for what needs no record), written by the server.
#include <QByteArray>
#include <QList>
#include <QPair>

namespace yield_page {

struct PageAnswer {
    int status = 200;
    QByteArray contentType;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;  // besides the type, length and the common ones
};

// A short text answer: 404, 405, 400.
PageAnswer textAnswer(int status, const QString& text);
// A JSON document; an error is {"error": text}.
PageAnswer jsonAnswer(int status, const QByteArray& json);

}  // namespace yield_page
