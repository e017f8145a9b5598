#pragma once
// What the tool says about ports on serial device servers (tcp://HOST:PORT).
#include <QString>

namespace network_texts {

// Why a tcp:// entry is refused.
inline const QString kNotTcp = QStringLiteral("不是 tcp:// 开头");
inline const QString kNoHostNoPort = QStringLiteral("缺少主机和端口");
inline const QString kHasSpace = QStringLiteral("含有空格");
inline const QString kNoHost = QStringLiteral("缺少主机名或 IP 地址");
inline const QString kBadHost = QStringLiteral("主机名含有无效字符");
inline const QString kNoPort = QStringLiteral("缺少端口号");
inline const QString kPortNotNumber = QStringLiteral("端口号不是数字");
inline const QString kPortOutOfRange = QStringLiteral("端口号必须在 1～65535 之间");

inline QString badEntry(const QString& entry, const QString& why) {
    return QStringLiteral("无效的网络串口“%1”：%2（应为 tcp://主机:端口，例如 tcp://10.0.0.20:4001）")
        .arg(entry.trimmed(), why);
}

// Why a connection to the device server failed, naming it.
inline QString refused(const QString& hostAndPort) {
    return QStringLiteral("无法连接网络串口 %1：连接被拒绝（该端口没有串口服务器在监听）").arg(hostAndPort);
}
inline QString hostNotFound(const QString& hostAndPort) {
    return QStringLiteral("无法连接网络串口 %1：找不到该主机").arg(hostAndPort);
}
inline QString unreachable(const QString& hostAndPort) {
    return QStringLiteral("无法连接网络串口 %1：网络不可达，请检查网线和 IP 地址").arg(hostAndPort);
}
inline QString timedOut(const QString& hostAndPort, int ms) {
    return QStringLiteral("无法连接网络串口 %1：连接超时（%2 秒内无应答）").arg(hostAndPort).arg(ms / 1000.0);
}
inline QString otherFailure(const QString& hostAndPort, const QString& reason) {
    return QStringLiteral("无法连接网络串口 %1：%2").arg(hostAndPort, reason);
}
// The server took the connection and closed it before anything came back: a device server
// that serves one master at a time does this while another holds it.
inline QString closedAtOnce(const QString& hostAndPort) {
    return QStringLiteral("网络串口 %1 接受连接后立即将其关闭：服务器可能正忙（已有别的主站连着）").arg(hostAndPort);
}
// Asked to open while the dropped connection is not back yet.
inline QString notBackYet(const QString& hostAndPort) {
    return QStringLiteral("网络串口 %1 的连接已断开，正在重新连接").arg(hostAndPort);
}

// The window's dialog.
inline const QString kAddMenuEntry = QStringLiteral("添加网络串口…");
inline const QString kDialogTitle = QStringLiteral("添加网络串口");
inline const QString kHostLabel = QStringLiteral("主机（IP 地址或名称）：");
inline const QString kPortLabel = QStringLiteral("TCP 端口：");
inline const QString kDialogHint = QStringLiteral(
    "串口服务器把 TCP 端口上的数据原样转发到它的串口；波特率在串口服务器上设置。");
inline const QString kNoFreeComNumber = QStringLiteral("COM1～COM16 已全部占用，无法再添加网络串口");
inline QString alreadyListed(const QString& entry, int port) {
    return QStringLiteral("%1 已在列表中（COM%2）").arg(entry).arg(port);
}

}  // namespace network_texts
