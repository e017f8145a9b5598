/*
 * Builds server answers with no extra headers; each body gets a trailing newline, text encoded as
 * UTF-8.
 */
#include "yield_page/page_answer.h"

#include <QString>

namespace yield_page {

PageAnswer textAnswer(int status, const QString& text) {
    return {status, QByteArrayLiteral("text/plain; charset=utf-8"), text.toUtf8() + '\n', {}};
}

PageAnswer jsonAnswer(int status, const QByteArray& json) {
    return {status, QByteArrayLiteral("application/json"), json + '\n', {}};
}

}  // namespace yield_page
