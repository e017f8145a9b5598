#pragma once
#include <QColor>

namespace colours {
// Port lamp: closed, opened by the user or a found module, opened by a send on its own.
inline const QColor kPortClosed(255, 0, 0);
inline const QColor kPortOpen(0, 192, 0);
inline const QColor kPortOpenedBySend(0, 128, 0);
// Activity lamp alternates between these on every good frame.
inline const QColor kActivityPink(255, 128, 255);
inline const QColor kActivityGreen(0, 192, 0);
}  // namespace colours
