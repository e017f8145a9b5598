#include "production/serial_number.h"

namespace production {

QString serialNumberProblem(const QString& serialNumber) {
    const QList<uint> characters = serialNumber.toUcs4();
    if (characters.size() > kMaxSerialNumberLength)
        return QStringLiteral("序列号过长（%1 个字符，最多 %2 个）").arg(characters.size()).arg(kMaxSerialNumberLength);
    for (qsizetype i = 0; i < characters.size(); ++i) {
        const char32_t c = characters[i];
        // A space would split the verdict line's serial= in two; what cannot be seen or typed
        // (control and format characters, unassigned code points) cannot be searched for.
        if (QChar::isSpace(c) || !QChar::isPrint(c))
            return QStringLiteral("序列号第 %1 个字符（U+%2）不可用：只能含可见字符，不含空格和控制字符")
                .arg(i + 1)
                .arg(QString::number(c, 16).toUpper().rightJustified(4, QLatin1Char('0')));
    }
    return {};
}

}  // namespace production
