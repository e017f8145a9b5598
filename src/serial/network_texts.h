#pragma once
// What the tool says about network ports: serial device servers (tcp://HOST:PORT) and MODBUS
// TCP gateways (modbus-tcp://HOST[:PORT]).
#include <QString>

namespace network_texts {

// Why a tcp:// entry is refused.
inline const QString kNotTcp = QStringLiteral("不是 tcp:// 或 modbus-tcp:// 开头");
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

inline QString badGatewayEntry(const QString& entry, const QString& why) {
    return QStringLiteral(
               "无效的 MODBUS TCP 网关“%1”：%2（应为 modbus-tcp://主机[:端口]，端口省略时为 502，例如 "
               "modbus-tcp://10.0.0.30）")
        .arg(entry.trimmed(), why);
}

// Why a connection to the device server or gateway failed, naming it.
inline QString refused(const QString& hostAndPort) {
    return QStringLiteral("无法连接网络串口 %1：连接被拒绝（该端口没有串口服务器或网关在监听）").arg(hostAndPort);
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
// The port list's tooltip for a kept network port whose server did not take a connection at start.
inline const QString kServerNotReached = QStringLiteral("启动时无法连接该网络串口");
inline const QString kRemoveMenu = QStringLiteral("删除网络串口");
inline QString removeEntry(int port, const QString& device) { return QStringLiteral("COM%1 = %2").arg(port).arg(device); }
// A port open on one of the tool's lines is not removed from under it.
inline const QString kInUseSuffix = QStringLiteral("（正在使用，请先关闭）");
inline QString alreadyListed(const QString& entry, int port) {
    return QStringLiteral("%1 已在列表中（COM%2）").arg(entry).arg(port);
}
inline const QString kKindLabel = QStringLiteral("类型：");
inline const QString kKindDeviceServer = QStringLiteral("串口服务器 (RTU over TCP)");
inline const QString kKindGateway = QStringLiteral("MODBUS TCP 网关");
inline const QString kGatewayHint = QStringLiteral(
    "网关在网络上讲 MODBUS TCP，在它的串口上讲 MODBUS RTU：单元号就是模块的站号；波特率在网关上设置。");
inline const QString kDeviceServerPort = QStringLiteral("4001");
inline const QString kGatewayPortText = QStringLiteral("502");

// The baud lists while a gateway's port is chosen: the line behind it runs at the gateway's
// own setting, whatever the list says.
inline const QString kGatewayBaudTip =
    QStringLiteral("MODBUS TCP 网关：模块所在线路的波特率是网关自己的设置，这里的波特率不会发给网关");

// What a gateway says instead of the module (its exceptions 0A and 0B).
inline constexpr int kGatewayPathUnavailable = 0x0A;
inline constexpr int kGatewayTargetFailed = 0x0B;
inline bool isGatewayException(int code) { return code == kGatewayPathUnavailable || code == kGatewayTargetFailed; }
inline const QString kGatewayNoPath = QStringLiteral("网关：通往模块的路径不可用");
inline const QString kGatewayNoAnswer = QStringLiteral("网关：目标模块无应答");
inline QString gatewayFailure(int code) { return code == kGatewayPathUnavailable ? kGatewayNoPath : kGatewayNoAnswer; }

// Bytes from a gateway that answer no request out, in the traffic record.
// An answer whose request was given up: how long after that it came.
inline QString lateAnswer(qint64 lateMs, int transaction) {
    const QString late = lateMs < 1000 ? QStringLiteral("%1 ms").arg(lateMs)
                                       : QStringLiteral("%1 s").arg(QString::number(lateMs / 1000.0, 'f', 1));
    return QStringLiteral("迟到 %1（事务号 %2）").arg(late).arg(transaction);
}
inline QString unknownTransaction(int transaction) {
    return QStringLiteral("事务号 %1 不属于任何已发出的请求").arg(transaction);
}
inline QString repeatedAnswer(int transaction) {
    return QStringLiteral("事务号 %1 的重复应答").arg(transaction);
}
inline QString otherUnit(int unit, int station) {
    return QStringLiteral("单元号 %1 与请求的站号 %2 不符").arg(unit).arg(station);
}
inline QString notModbusTcp(const QString& why) {
    return QStringLiteral("不是 MODBUS TCP 报文（%1），已丢弃").arg(why);
}
inline QString badProtocol(int protocol) {
    return notModbusTcp(QStringLiteral("协议号 %1").arg(protocol));
}
inline QString badLength(int length) { return notModbusTcp(QStringLiteral("长度 %1").arg(length)); }

}  // namespace network_texts
