/*
 * Turns a module's station, baud and retest choice into the tool's texts, and maps a retest to and
 * from the word the record and command line keep; retestFromWord gives back what retestWord wrote
 * for Keep and Renew.
 */
#include "production/module_result.h"

namespace production {

namespace {

// A negative station means the settings were never read, so a fixed phrase replaces the numbers
// and the baud is not looked at.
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
        // For an unanswered write, the new settings come first and the old ones second.
        case ModuleResult::Answers::AtEither: return QStringLiteral("%1，也可能仍在%2").arg(after, before);
        case ModuleResult::Answers::AtOld: break;
    }
    return before;
}

QString retestWord(Retest retest) {
    switch (retest) {
        case Retest::Keep: return QStringLiteral("keep");
        case Retest::Renew: return QStringLiteral("renew");
        case Retest::None: break;
    }
    return QStringLiteral("");
}

Retest retestFromWord(const QString& word) {
    if (word == QLatin1String("keep")) return Retest::Keep;
    if (word == QLatin1String("renew")) return Retest::Renew;
    return Retest::None;
}

QString retestText(const ModuleResult& module) {
    switch (module.retest) {
        case Retest::Keep: return QStringLiteral("保留原站号，未写入新地址");
        case Retest::Renew:
            return QStringLiteral("重新分配站号（原为%1）").arg(settings(module.oldStation, module.oldBaud));
        case Retest::None: break;
    }
    return {};
}

}  // namespace production
