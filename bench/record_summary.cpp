// The production record under a full day's work: fills an SQLite record with modules of 12
// channels each, one committed transaction per module as the line writes them, then measures
// opening the record and getting today's summary, as the window does on start.
// Usage: tarveno-record-bench [modules, 10000] [record file; a temporary one when not given]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "production/test_record.h"

using namespace production;

namespace {

ModuleResult sampleModule(int index, const QDateTime& started) {
    ModuleResult module;
    module.started = started;
    module.finished = started.addSecs(8);
    module.operatorName = QStringLiteral("李工");
    module.planName = QStringLiteral("出厂检验");
    module.port = QStringLiteral("COM3");
    module.bench = QStringLiteral("BENCH-1");
    module.oldStation = 1;
    module.oldBaud = 9600;
    module.newStation = 1 + index % 247;
    module.newBaud = 19200;
    module.measured = true;
    module.pass = index % 20 != 0;  // one module in twenty fails
    if (!module.pass) module.reason = QStringLiteral("通道1 超差 +3.2");
    for (int reg = 0; reg < 14; ++reg) {
        if (reg == 4 || reg == 5) continue;
        ChannelResult channel;
        channel.reg = reg;
        channel.reference = 100.0 * reg;
        channel.tolerance = 2.0;
        channel.samples = 20;
        channel.mean = 100.0 * reg + 0.25;
        channel.min = channel.mean - 0.4;
        channel.max = channel.mean + 0.5;
        channel.peakToPeak = 0.9;
        channel.pass = module.pass || reg != 0;
        if (!channel.pass) channel.reason = module.reason;
        module.channels.push_back(channel);
    }
    return module;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const int modules = arguments.size() > 1 ? arguments[1].toInt() : 10000;
    QTemporaryDir scratch;
    const QString path =
        arguments.size() > 2 ? arguments[2] : scratch.filePath(QStringLiteral("record.db"));
    if (modules <= 0 || (arguments.size() <= 2 && !scratch.isValid())) {
        std::fprintf(stderr, "usage: tarveno-record-bench [modules] [record file]\n");
        return 1;
    }

    QString error;
    QElapsedTimer timer;
    {
        auto record = TestRecord::open(path, &error);
        if (!record) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        // Every module today, the worst case for today's summary; a second apart from midnight on.
        const QDateTime midnight(QDate::currentDate(), QTime(0, 0));
        timer.start();
        for (int index = 0; index < modules; ++index) {
            if (!record->saveModule(sampleModule(index, midnight.addSecs(index % 86000)), &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        std::printf("filled: %d modules, %d channel rows, %.1f s, %.0f modules/s, file %.1f MB\n",
                    modules, modules * 12, seconds, modules / seconds,
                    QFileInfo(path).size() / 1e6);
    }

    std::vector<double> times;
    TestRecord::Summary summary;
    for (int run = 0; run < 7; ++run) {
        timer.start();
        auto record = TestRecord::open(path, &error);
        if (!record) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        summary = record->summary(QDate::currentDate()).value_or(TestRecord::Summary{});
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::printf("open + today's summary (total=%d passed=%d failed=%d), 7 runs: first %.2f ms, ",
                summary.total, summary.passed, summary.failed, times.front());
    std::sort(times.begin(), times.end());
    std::printf("median %.2f ms, max %.2f ms\n", times[times.size() / 2], times.back());
    return 0;
}
