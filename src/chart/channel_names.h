#pragma once
// The channel names as the window's boxes and the chart's legend show them; the CSV header
// uses the same names so a recording reads like the window.
#include <QString>
#include <array>

inline constexpr int kChannelCount = 14;

inline QString channelName(int channel) {
    static const std::array<const char*, kChannelCount> names = {
        "第一通道", "第二通道", "第三通道", "第四通道",   "第五通道",   "第六通道",   "第七通道",
        "第八通道", "第九通道", "第十通道", "第十一通道", "第十二通道", "第十三通道", "第十四通道"};
    return channel >= 0 && channel < kChannelCount ? QString::fromUtf8(names[channel]) : QString();
}
