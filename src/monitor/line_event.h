#pragma once
// What happened on the line, reported once from the places where the tool sends, completes
// frames, times out and interprets answers. Counters, the traffic record, the chart and the
// recorder all listen to these; none of them reads the window's hex texts back.
#include <QByteArray>
#include <QDateTime>
#include <QString>

struct LineEvent {
    enum class Kind {
        Sent,         // a request handed to the line
        Answer,       // a frame that passed the check, answering the awaited request
        Exception,    // a MODBUS exception answer (function + 0x80); `exceptionCode` holds its code
        CheckFailed,  // bytes that failed the check code, as received
        Timeout,      // the watchdog abandoned the awaited request
        Unexpected,   // a good frame while nothing was awaited
    };

    Kind kind = Kind::Sent;
    QDateTime time;             // local wall-clock time of the event
    qint64 sinceRequestMs = -1;  // for received frames and time-outs: ms since the request was handed over; -1 when none
    QByteArray bytes;           // the frame sent or received; empty for a time-out
    QString request;            // the request in words: "读 站1 地址0 个数4", "写 站1 地址10 个数2", "搜索 COM3 19200", "自动读取 站1 地址0 个数4"
    int exceptionCode = 0;

    bool isError() const { return kind == Kind::CheckFailed || kind == Kind::Timeout || kind == Kind::Exception; }
};

class LineObserver {
public:
    virtual ~LineObserver() = default;
    virtual void lineEvent(const LineEvent& event) = 0;
};
