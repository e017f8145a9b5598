/*
 * Turns request values into a MODBUS frame and reads a received frame back into values. refusal()
 * is the one check on the fields, and frame() runs it first, so a refused request never yields
 * bytes. fromFrame() keeps a well-formed frame of a function the engine does not serve, so that
 * refusal() can name the function later. describe() uses the label if there is one, else a
 * description of frame().
 */
#include "engine/modbus_request.h"

#include "common/byte_span.h"
#include "engine/line_events.h"
#include "frames/crc.h"

namespace {

bool isRead(int function) { return function >= 1 && function <= 4; }

}  // namespace

ModbusRequest ModbusRequest::read(int station, int address, int count, int function) {
    ModbusRequest r;
    r.station = station;
    r.function = function;
    r.address = address;
    r.count = count;
    return r;
}

ModbusRequest ModbusRequest::write(int station, int address, std::vector<std::uint16_t> words) {
    ModbusRequest r;
    r.station = station;
    // Exactly one word makes a function-6 write; none or several make function 16. With no words,
    // count is 0 and refusal() rejects the request.
    r.function = words.size() == 1 ? 6 : 16;
    r.address = address;
    r.count = static_cast<int>(words.size());
    r.words = std::move(words);
    return r;
}

std::optional<ModbusRequest> ModbusRequest::fromFrame(const QByteArray& frame) {
    // Every request frame is at least 8 bytes: station, function, two address bytes, two count or
    // value bytes and the two check bytes.
    if (frame.size() < 8 || !frames::checkCRC(byteSpan(frame))) return std::nullopt;
    const auto byte = [&](int i) { return static_cast<int>(static_cast<unsigned char>(frame[i])); };
    ModbusRequest r;
    r.station = byte(0);
    r.function = byte(1);
    r.address = byte(2) * 256 + byte(3);
    if (isRead(r.function) && frame.size() == 8) {
        r.count = byte(4) * 256 + byte(5);
    } else if (r.function == 6 && frame.size() == 8) {
        r.count = 1;
        r.words = {static_cast<std::uint16_t>(byte(4) * 256 + byte(5))};
    } else if (r.function == 16 && frame.size() >= 9) {
        r.count = byte(4) * 256 + byte(5);
        // The byte count in byte 6 and the total length must both agree with the register count.
        // For example, count 2 needs byte 6 equal to 4 and a frame of 9 + 4 = 13 bytes.
        if (frame.size() != 9 + 2 * r.count || byte(6) != 2 * r.count) return std::nullopt;
        for (int i = 0; i < r.count; ++i)
            r.words.push_back(static_cast<std::uint16_t>(byte(7 + 2 * i) * 256 + byte(8 + 2 * i)));
    } else if (frame.size() == 8 || (frame.size() >= 9 && frame.size() == 9 + byte(6))) {
        // A function the engine does not serve (a read or a write of another kind): the
        // request says so when it is refused.
        r.count = byte(4) * 256 + byte(5);
    } else {
        return std::nullopt;
    }
    return r;
}

QString ModbusRequest::refusal() const {
    if (station < 0 || station > kHighestStation)
        return QStringLiteral("站号必须是0～247之间的整数，数据未发送！");
    if (address < 0 || address > 0xFFFF) return QStringLiteral("地址必须是0～65535之间的整数，数据未发送！");
    // The timeout must be at least 1 ms, while 0 retries is allowed.
    if (timeoutMs < 1 || retries < 0) return QStringLiteral("超时和重试次数必须是正整数，数据未发送！");
    if (isRead(function)) {
        if (count < 1 || count > kMostReadRegisters)
            return QStringLiteral("读取个数必须是1～125之间的整数，数据未发送！");
        return {};
    }
    if (function == 6) {
        if (words.size() != 1) return QStringLiteral("单寄存器写入只能写一个值，数据未发送！");
        return {};
    }
    if (function == 16) {
        if (words.empty() || static_cast<int>(words.size()) > kMostWrittenRegisters)
            return QStringLiteral("写入个数必须是1～123之间的整数，数据未发送！");
        return {};
    }
    return QStringLiteral("功能码必须是1、2、3、4、6或16，数据未发送！");
}

QByteArray ModbusRequest::frame() const {
    // After refusal() passes, every value below fits its byte: station up to 247, address up to
    // 65535, and at most 123 words, whose byte count of 246 fits one byte.
    if (!refusal().isEmpty()) return {};
    QByteArray f;
    const auto put16 = [&f](int v) {
        f.append(static_cast<char>((v >> 8) & 0xFF));
        f.append(static_cast<char>(v & 0xFF));
    };
    f.append(static_cast<char>(station));
    f.append(static_cast<char>(function));
    put16(address);
    if (isRead(function)) {
        put16(count);
    } else if (function == 6) {
        put16(words.front());
    } else {
        put16(static_cast<int>(words.size()));
        f.append(static_cast<char>(2 * words.size()));
        for (std::uint16_t w : words) put16(w);
    }
    frames::appendCRC(f);  // low byte first on the wire
    return f;
}

QString ModbusRequest::describe() const {
    if (!label.isEmpty()) return label;
    return describeRequest(frame(), false);
}
