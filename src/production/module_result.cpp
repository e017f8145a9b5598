#include "production/module_result.h"

namespace production {

namespace {

QString settings(int station, int baud) {
    if (station < 0) return QStringLiteral("原来的站号和波特率");
    return QStringLiteral("站号 %1、波特率 %2").arg(station).arg(baud);
}

}  // namespace

QString whereItAnswers(const ModuleResult& module) {
    const QString before = settings(module.oldStation, module.oldBaud);
    const QString after = settings(module.newStation, module.newBaud);
    switch (module.answers) {
        case ModuleResult::Answers::AtNew: return after;
        case ModuleResult::Answers::AtEither: return QStringLiteral("%1，也可能仍在%2").arg(after, before);
        case ModuleResult::Answers::AtOld: break;
    }
    return before;
}

}  // namespace production
