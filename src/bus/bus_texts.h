/*
 * Each text the bus window and its poller show is kept here as an inline constant, or as a small
 * function that fills numbers into a template with QString::arg. Being inline, each constant has
 * one definition shared by every file that includes this header. The poller builds its status-line
 * texts from the functions with its counts and ranges, and the window uses the constants for
 * labels, buttons, columns and tips.
 */
#pragma once
// What the bus window says, in one place.
#include <QString>

namespace bus_texts {

inline const QString kTitle = QStringLiteral("总线");
inline const QString kOpenPortFirst = QStringLiteral("请先打开串口");
inline const QString kScanButton = QStringLiteral("扫描");
inline const QString kChooseButton = QStringLiteral("设为当前模块");
// Double-clicking a row does the same as the button, as BusWindow connects the table's
// doubleClicked to choose().
inline const QString kChooseTip =
    QStringLiteral("把选中模块的站号填入主窗口的站号（也可双击该行）");
inline const QString kRangeFrom = QStringLiteral("站号");
inline const QString kRangeTo = QStringLiteral("到");
// BusWindow::scan shows this when the range is reversed, and nothing is sent to the poller.
inline const QString kRangeReversed = QStringLiteral("起始站号不能大于结束站号。");
inline const QString kChooseRowFirst = QStringLiteral("请先在列表中选择一个模块。");
inline const QString kStopped = QStringLiteral("已停止读取。");
// Shown after the station has been handed to the main window's callback.
inline QString chosen(int station) {
    return QStringLiteral("站号 %1 已设为主窗口的当前模块。").arg(station);
}

// The table's columns.
inline const QString kColumnStation = QStringLiteral("站号");
inline const QString kColumnState = QStringLiteral("状态");
inline const QString kColumnBaud = QStringLiteral("波特率");
inline const QString kColumnAnswered = QStringLiteral("应答");
inline const QString kColumnTimeouts = QStringLiteral("超时");
inline const QString kColumnRoundTrip = QStringLiteral("往返");
inline const QString kTimeoutsTip = QStringLiteral("超时和校验错误的次数");

// A module's state, in its row.
inline const QString kAnswering = QStringLiteral("正常");
inline const QString kSilent = QStringLiteral("无应答");
inline const QString kDamaged = QStringLiteral("应答损坏");
inline const QString kSeveral = QStringLiteral("多个模块同时应答");
// everyRounds is the N of "asked every N rounds": with 4, the sentence says the module is asked
// once in 4 rounds.
inline QString silentTip(int everyRounds) {
    return QStringLiteral(
               "该模块不再应答：显示的是它最后一次应答的数值；现在每 %1 轮才询问它一次，"
               "它一应答就恢复每轮读取。")
        .arg(everyRounds);
}
inline const QString kDamagedTip =
    QStringLiteral("该模块最近一次的应答校验错误：显示的是它最后一次正确应答的数值。");
// The station is filled in so the tip names the station number that needs changing.
inline QString severalTip(int station) {
    return QStringLiteral(
               "站号%1：多个模块同时应答，应答互相干扰（校验错误）。请只保留一个模块在这个站号上，"
               "或用“写入通信参数到模块”逐个改成不同的站号。")
        .arg(station);
}

// The status line.
inline QString scanning(const QString& baud, int station, int from, int to, int found) {
    // Arguments in order: baud text, the station being asked now, the range's two ends, and
    // modules found so far; scanning(lineBaud(9600), 5, 1, 32, 2) names station 5 of 1～32 with 2
    // found.
    return QStringLiteral("正在扫描 %1，站号 %2（%3～%4），已找到 %5 个模块…")
        .arg(baud)
        .arg(station)
        .arg(from)
        .arg(to)
        .arg(found);
}
inline QString scanDone(const QString& baud, int from, int to, int found, int several) {
    // No module found gets its own sentence. Otherwise the count of stations with several modules
    // is added only when it is not zero.
    if (found == 0)
        return QStringLiteral("扫描完成：%1，站号 %2～%3，未找到模块。")
            .arg(baud)
            .arg(from)
            .arg(to);
    const QString text = QStringLiteral("扫描完成：%1，站号 %2～%3，找到 %4 个模块")
                             .arg(baud)
                             .arg(from)
                             .arg(to)
                             .arg(found);
    return several == 0
               ? text + QStringLiteral("；正在轮流读取通道。")
               : text + QStringLiteral("，其中 %1 个站号上有多个模块同时应答；正在轮流读取通道。")
                            .arg(several);
}
// Used for the scan's baud when the port is not a gateway's.
inline QString lineBaud(int baud) { return QStringLiteral("%1 波特").arg(baud); }
// Takes the place of a baud on a gateway, since the local port's setting does not say the line's
// speed.
inline const QString kGatewayBaud = QStringLiteral("MODBUS TCP 网关（波特率由网关设置）");
// The line went away under the window's reads; it picks them up again by itself.
inline const QString kWaitingForLine =
    QStringLiteral("串口已关闭或已断开，总线读取已暂停；主窗口重新打开或重新连接串口后自动继续。");
// The poller picks this for a LineTaken reply and kWaitingForLine for LineLost.
inline const QString kWaitingForSearch =
    QStringLiteral("查找模块占用了串口，总线读取已暂停；查找结束、串口重新打开后自动继续。");
// The count is the modules already in the model: polling goes on without a new scan.
inline QString resumed(int modules) {
    return QStringLiteral("串口已重新打开，继续轮流读取 %1 个模块。").arg(modules);
}
// Emitted only when a lost port was recorded and the port or its settings now differ, just before
// the rescan.
inline const QString kLineChanged = QStringLiteral("主窗口打开了另一个串口或波特率，重新扫描…");
inline QString stoppedBecause(const QString& why) {
    return QStringLiteral("总线读取已停止：%1").arg(why);
}
// Damaged answers to the window's own reads: counted here, never a box over the main window.
inline QString damaged(int count) { return QStringLiteral("校验错误 %1 次").arg(count); }
// The tip of the red counter label at the window's bottom right.
inline const QString kDamagedCountTip = QStringLiteral(
    "总线窗口自己的读取收到的损坏应答（噪声，或多个模块在同一站号上同时应答）的次数");

}  // namespace bus_texts
