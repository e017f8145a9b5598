#include "production/channel_judge.h"

#include <QStringList>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace production {
namespace {

// Values are tenths, so their sums carry binary rounding (25.5 − 25.0 may come out a hair above
// 0.5). A millionth is far below the smallest step a channel shows and far above the rounding of
// a mean of a thousand readings, so a value exactly at its limit passes.
constexpr double kEpsilon = 1e-6;

// One decimal as the window shows, more only when one would hide the digits that matter
// (0.54 over a tolerance of 0.5 must not read "+0.5").
QString decimal(double value, bool sign, double mustExceed = -1.0) {
    QString text;
    for (int decimals = 1; decimals <= 6; ++decimals) {
        text = QString::number(value, 'f', decimals);
        const double shown = text.toDouble();
        const bool exact = std::abs(shown - value) < kEpsilon;
        const bool distinct = mustExceed < 0 || std::abs(shown) > mustExceed + kEpsilon;
        if ((mustExceed < 0 ? exact : distinct)) break;
    }
    if (sign && value >= 0) text.prepend(QLatin1Char('+'));
    return text;
}

}  // namespace

QString channelName(int reg) { return QStringLiteral("通道%1").arg(reg + 1); }

ChannelResult judgeChannel(const PlanChannel& channel, const std::vector<double>& values,
                           double noiseLimit) {
    ChannelResult result;
    result.reg = channel.reg;
    result.reference = channel.reference;
    result.tolerance = channel.tolerance;
    result.samples = static_cast<int>(values.size());
    const QString name = channelName(channel.reg);
    if (values.empty()) {
        result.reason = name + QStringLiteral(" 无采样");
        return result;
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    result.min = *low;
    result.max = *high;
    result.peakToPeak = result.max - result.min;
    result.mean = std::accumulate(values.begin(), values.end(), 0.0) / values.size();

    QStringList reasons;
    if (channel.reference) {
        const double deviation = result.mean - *channel.reference;
        if (std::abs(deviation) > channel.tolerance + kEpsilon)
            reasons << name + QStringLiteral(" 超差 ") +
                           decimal(deviation, true, channel.tolerance);
    }
    if (result.peakToPeak > noiseLimit + kEpsilon)
        reasons << name + QStringLiteral(" 波动 %1 > %2")
                              .arg(decimal(result.peakToPeak, false), decimal(noiseLimit, false));
    result.pass = reasons.isEmpty();
    result.reason = reasons.join(QStringLiteral("；"));
    return result;
}

void judgeModule(ModuleResult& module) {
    module.measured = true;
    QStringList reasons;
    for (const ChannelResult& channel : module.channels)
        if (!channel.pass) reasons << channel.reason;
    // A module with no channel judged has shown nothing good.
    if (module.channels.empty()) reasons << QStringLiteral("没有测量任何通道");
    module.pass = reasons.isEmpty();
    module.reason = reasons.join(QStringLiteral("；"));
}

}  // namespace production
