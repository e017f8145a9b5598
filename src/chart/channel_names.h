#pragma once
// The channel names as the window's boxes and the chart's legend show them; the CSV headers
// use the same names so a recording reads like the window.
#include <QString>
#include <array>

inline constexpr int kChannelCount = 14;

inline QString channelName(int channel) {
    static const std::array<const char*, kChannelCount> names = {
        "第一通道", "第二通道", "第三通道", "第四通道",   "第五通道",   "第六通道",   "第七通道",
        "第八通道", "第九通道", "第十通道", "第十一通道", "第十二通道", "第十三通道", "第十四通道"};
    return channel >= 0 && channel < kChannelCount ? QString::fromUtf8(names[channel]) : QString();
}

// The name of what box `index` holds after a read from `firstAddress`, for a column of values:
// a read at 0 fills the boxes as they are captioned (第一通道…); a read elsewhere puts a register
// in a box whose caption does not name it, so the column names the register ("寄存器6").
inline QString readColumnName(int firstAddress, int index) {
    if (firstAddress == 0 && index >= 0 && index < kChannelCount) return channelName(index);
    return QStringLiteral("寄存器%1").arg(firstAddress + index);
}
