#pragma once
// Every fixed text the tool shows besides the form's captions, in one place.
#include <QString>

#include "common/platform.h"

namespace texts {

inline const QString kAppTitle = QStringLiteral("TARVENO");
inline const QString kInfoTitle = QStringLiteral("提示信息");

// Port status (Label8).
inline const QString kPortClosedAtStart = QStringLiteral("关闭");
inline const QString kPortOpened = QStringLiteral("已打开");
inline const QString kPortClosed = QStringLiteral("已关闭");
inline const QString kPortReconnected = QStringLiteral("已重新连接");

inline const QString kNoSuchPort = QStringLiteral("串口不存在！");
inline const QString kInvalidPort = QStringLiteral("无效的端口号！");
inline const QString kCrcError = QStringLiteral("CRC校验错误！");
inline const QString kTimeout = QStringLiteral("通信超时！");
inline const QString kParametersWritten = QStringLiteral("模块参数写入成功！");
inline const QString kModuleConnected = QStringLiteral("模块连接成功！");

inline const QString kSendFailed = QStringLiteral("串口发送失败，数据未发出！");
inline const QString kLineTakenBySearch = QStringLiteral("正在查找模块，串口被占用");
// A frame of no request's shape (never made by the window's builders).
inline const QString kFrameNotServed = QStringLiteral("无法识别的请求帧，数据未发送！");
inline const QString kPortBusyChooseLater = QStringLiteral("串口已打开，请先关闭再选择其他端口！");
inline const QString kBaudRefused = QStringLiteral("无效的波特率，串口设置未改变！");
inline const QString kModuleNotFound = QStringLiteral("未找到模块！");
// Station 0 reaches every module: several on one line answer at once and garble each other.
inline QString severalModulesAnswer() {
    return QStringLiteral("站号0上有多个模块同时应答（校验错误）：请按站号逐个扫描总线（窗口的“总线”，或 tarveno-cli scan），再按站号操作一个模块。");
}
// A station-0 write found several modules answering there: nothing was written, and the way to
// write to one module (its own station, with the entries the write filled in) is named.
inline const QString kSeveralModulesParametersNotWritten = QStringLiteral(
    "站号0上有多个模块同时应答，通信参数未写入：写到站号0会改动线上每一个模块。"
    "只改一个模块：在“站号”中填入它的站号（或在“总线”中点“设为当前模块”），"
    "再点“写入数据”（功能码16、地址4、个数2和数据已填好）；写入后把“站号”和波特率改为新的。");
inline const QString kSeveralModulesSingleNotWritten = QStringLiteral(
    "站号0上有多个模块同时应答，数据未写入：功能码6的写入发往站号0，会改动线上每一个模块。"
    "只写一个模块：在“站号”中填入它的站号（或在“总线”中点“设为当前模块”），"
    "把功能码改为16、个数改为1，再点“写入数据”。");
inline const QString kReadCountLimited = QStringLiteral("读写个数最多14个，已按14个读取。");
inline const QString kUnawaitedFrameShown =
    QStringLiteral("这一帧无人等待（多余字节，例如迟到的应答），通道数值没有按它更新");
inline const QString kPollPortFailed = QStringLiteral("串口无法打开，自动读取已停止！");
inline const QString kPollEntryRefusedSuffix = QStringLiteral("自动读取已停止。");
inline const QString kPollStoppedSuffix = QStringLiteral("，自动读取已停止！");
inline const QString kLineLost = QStringLiteral("串口连接已断开，自动读取已停止！");
inline const QString kLineLostIdle = QStringLiteral("串口连接已断开！");

// Why a port would not open, naming its device, with what the technician can do about it on
// the system the tool runs on.
using platform::System;
// A line the technician can paste into a terminal as it stands.
inline const QString kDialoutRemedy =
    QStringLiteral("请把当前用户加入 dialout 组（sudo usermod -aG dialout $USER），然后重新登录");
// Windows opens a COM port for one program at a time.
inline const QString kCloseOtherProgramRemedy =
    QStringLiteral("请关闭占用该串口的其他程序（如其他串口调试软件），然后重新打开");
// A USB adapter without its driver has no COM port at all.
inline const QString kAdapterDriverRemedy = QStringLiteral(
    "请检查USB转串口适配器是否已插好、驱动程序是否已安装（设备管理器的“端口 (COM 和 LPT)”中可看到它的COM号）");

inline QString permissionRemedy(System s = platform::kSystem) {
    return s == System::Windows ? kCloseOtherProgramRemedy : kDialoutRemedy;
}
inline QString noSuchDevice(const QString& device, System s = platform::kSystem) {
    const QString text = QStringLiteral("串口不存在：%1").arg(device);
    return s == System::Windows ? text + QStringLiteral("。") + kAdapterDriverRemedy : text;
}
inline QString noPermission(const QString& device, System s = platform::kSystem) {
    return QStringLiteral("没有权限打开 %1：").arg(device) + permissionRemedy(s);
}
inline QString deviceBusy(const QString& device, System s = platform::kSystem) {
    const QString text = QStringLiteral("串口 %1 正被其他程序占用").arg(device);
    return s == System::Windows ? text + QStringLiteral("，") + kCloseOtherProgramRemedy : text;
}
inline QString noPortFound(System s = platform::kSystem) {
    const QString text = QStringLiteral("未找到串口");
    return s == System::Windows ? text + QStringLiteral("。") + kAdapterDriverRemedy : text;
}
// "COM3 = /dev/ttyUSB0"; just "COM3" where the system's own port has that name.
inline QString portAndDevice(int port, const QString& device) {
    const QString name = QStringLiteral("COM%1").arg(port);
    return device.compare(name, Qt::CaseInsensitive) == 0 ? name : name + QStringLiteral(" = ") + device;
}

// The same reasons in short, after "COM3 = /dev/ttyUSB0：" in a list of ports.
inline const QString kReasonNoDevice = QStringLiteral("设备不存在");
inline const QString kReasonNoPermission = QStringLiteral("没有权限");
inline const QString kReasonBusy = QStringLiteral("正被其他程序占用");
inline const QString kReasonOther = QStringLiteral("无法打开");
// Ports the start-up probe or a re-scan was refused, one "COM3 = /dev/ttyUSB0" a line.
inline QString portsNotPermitted(const QString& ports, System s = platform::kSystem) {
    return QStringLiteral("没有权限打开以下串口：\n%1\n").arg(ports) + permissionRemedy(s);
}
// After "未找到模块！": the ports the search could not open, one "COM3 = …：reason" a line.
inline QString portsNotOpened(const QString& ports) {
    return QStringLiteral("以下串口无法打开：\n%1").arg(ports);
}

// The status strip and the recording of channel values.
inline const QString kStripPortClosed = QStringLiteral("未打开");
inline const QString kRecordStart = QStringLiteral("记录数据…");
inline const QString kRecordStop = QStringLiteral("停止记录");
inline const QString kRecordDialogTitle = QStringLiteral("记录数据到文件");
inline QString recordingStatus(const QString& fileName, qint64 lines) {
    return QStringLiteral("记录：%1  %2 行").arg(fileName).arg(lines);
}
inline QString recordingStatusShort(qint64 lines) { return QStringLiteral("记录 %1 行").arg(lines); }
inline QString recordingNotStarted(const QString& reason) {
    return QStringLiteral("无法创建记录文件：%1").arg(reason);
}
inline QString recordingFailed(const QString& reason) {
    return QStringLiteral("记录数据失败：%1，记录已停止，已写入的数据保留在文件中。").arg(reason);
}

}  // namespace texts

#include "frames/request_frames.h"

namespace texts {

inline QString entryName(frames::Field field) {
    switch (field) {
        case frames::Field::Station: return QStringLiteral("站号");
        case frames::Field::Function: return QStringLiteral("命令代码");
        case frames::Field::Address: return QStringLiteral("读写地址");
        case frames::Field::Count: return QStringLiteral("读写个数");
        case frames::Field::Data: return QStringLiteral("数据");
    }
    return {};
}

// Why nothing was sent, naming the entry to correct.
inline QString refusal(const frames::Refusal& r) {
    switch (r.problem) {
        case frames::Problem::OutOfRange:
            return QStringLiteral("%1超出范围，数据未发送！").arg(entryName(r.field));
        case frames::Problem::NotANumber:
            return QStringLiteral("%1不是有效的数字，数据未发送！").arg(entryName(r.field));
        case frames::Problem::Negative:
            return QStringLiteral("%1不能是负数，数据未发送！").arg(entryName(r.field));
        case frames::Problem::TooManyWords:
            return QStringLiteral("%1超过8个（最大能写入8个），数据未发送！").arg(entryName(r.field));
        case frames::Problem::NotHexWord:
            return QStringLiteral("数据第%1个字“%2”不是4位十六进制数（格式：0000\\1111\\2222），数据未发送！")
                .arg(r.word + 1)
                .arg(QString::fromStdString(r.text));
        case frames::Problem::NoData:
            return QStringLiteral("数据为空（格式：0000\\1111\\2222），数据未发送！");
    }
    return {};
}

inline const QString kModuleStationRefused =
    QStringLiteral("模块站号必须是1～247之间的整数，数据未发送！");
inline const QString kModuleBaudRefused =
    QStringLiteral("模块波特率必须是4800、9600、19200、38400或57600，数据未发送！");
// An exception answer to a write: the module refused it and changed nothing.
inline QString exceptionName(int code) {
    switch (code) {
        case 1: return QStringLiteral("非法功能码");
        case 2: return QStringLiteral("非法数据地址");
        case 3: return QStringLiteral("非法数据值");
        case 4: return QStringLiteral("从站设备故障");
        default: return QStringLiteral("未知异常");
    }
}
inline QString writeException(int code) {
    return QStringLiteral("模块返回异常 %1（%2），写入未完成！")
        .arg(QString::number(code, 16).rightJustified(2, QLatin1Char('0')).toUpper(), exceptionName(code));
}
inline QString parametersWrittenPortRefused(const QString& baud) {
    return QStringLiteral("模块参数已写入，但串口无法切换到%1波特率！").arg(baud);
}

}  // namespace texts
