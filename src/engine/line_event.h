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
        Gateway,      // a MODBUS TCP gateway's own exception instead of the module's answer: 0A (no
                      // path to the module) or 0B (the module did not answer), in `exceptionCode`
        CheckFailed,  // bytes that failed the check code, as received
        Timeout,      // the watchdog abandoned the awaited request
        Unexpected,   // bytes nobody awaited, good frame or not: left on the line before a request
                      // went out, stray bytes before an answer, a late answer
        Echo,         // the request handed back by an RS-485 adapter that echoes, ahead of the answer
        LineLost,     // the awaited request ended because the line was lost or closed
        Abandoned,    // the awaited request ended unanswered because the next one went out first
    };

    Kind kind = Kind::Sent;
    QDateTime time;             // local wall-clock time of the event
    qint64 sinceRequestMs = -1;  // for received frames and time-outs: ms since the request was handed over; -1 when none
    QByteArray bytes;           // the frame sent or received; empty for a time-out
    QString request;            // the request in words: "读 站1 地址0 个数4", "写 站1 地址10 个数2", "搜索 COM3 19200", "自动读取 站1 地址0 个数4"
    QString note;               // for bytes nobody awaited, what the line knows of them: "迟到 2.5 s（事务号 17）"
    int exceptionCode = 0;
    // For a late answer (bytes nobody awaited that answer a request given up): how long after
    // that request went out it came; -1 otherwise.
    qint64 lateMs = -1;
    // Whether the line is known to echo requests, as the receive path last found it.
    bool lineEchoes = false;
    // A request has one outcome: a further damaged frame for a request that already failed its
    // check is shown but not counted again, and a good answer after one takes its place.
    bool repeatsOutcome = false;
    bool replacesCheckFailure = false;

    // The kinds that end a request: exactly one of them follows each Sent.
    bool isOutcome() const {
        return kind == Kind::Answer || kind == Kind::Exception || kind == Kind::Gateway ||
               kind == Kind::CheckFailed || kind == Kind::Timeout || kind == Kind::LineLost ||
               kind == Kind::Abandoned;
    }
    bool isError() const { return isErrorKind(kind); }
    static bool isErrorKind(Kind kind) {
        return kind == Kind::CheckFailed || kind == Kind::Timeout || kind == Kind::Exception ||
               kind == Kind::Gateway || kind == Kind::LineLost || kind == Kind::Abandoned;
    }
};

class LineObserver {
public:
    virtual ~LineObserver() = default;
    virtual void lineEvent(const LineEvent& event) = 0;
};
