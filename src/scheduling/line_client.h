#pragma once
// What the line engine asks of whoever drives it (the window, the command line) and what it
// tells them. Plain values only: the engine never sees a widget, and a client that has no
// window answers from its own options.
#include "engine/module_finder.h"
#include "frames/request_frames.h"

#include <QString>
#include <QStringList>

// The port lamp: closed, or open (by the technician, by a found module, by a send on its own).
enum class PortLamp { Closed, Open, OpenedBySend };

// The controls whose use depends on the line's state.
enum class Control { Write, Read, WriteParameters, Open, Close, AutoRead, PortList, BaudList };

// Why the engine has something to say; the text is the designed one, ready to show.
enum class Notice {
    CheckFailed,        // "CRC校验错误！"
    TooManyTimeouts,    // "通信超时！"
    ParametersWritten,  // "模块参数写入成功！" (or written, but the port could not follow)
    WriteRefused,       // an exception answer to a write
    ModuleConnected,    // "模块连接成功！"
    ModuleNotFound,     // "未找到模块！", with the ports that could not be opened
    EntryRefused,       // an entry that makes no frame: nothing was sent
    PollStopped,        // automatic reading stopped by a refused entry or a port that failed
    PortProblem,        // a port that does not exist, would not open, or cannot be chosen now
    PortsNotPermitted,  // ports there but refused for permission, with the remedy
    LineLost,           // the device behind the open port disappeared
    GatewayFailed,      // a MODBUS TCP gateway could not reach the module: "网关：目标模块无应答"
    SeveralModulesAtStationZero,  // a station-0 write not sent: several modules answer there
    CountLimited,       // a read count above 14 read as 14
};


// What only a window shows (lamps, hex texts, enable states, the port list's tip) does nothing
// by default, so a client without one answers only what it has.
class LineClient {
public:
    virtual ~LineClient() = default;

    // --- What the technician has entered, read again on every use. ---
    // Station, function, address, count and data words, as typed.
    virtual frames::Entries entries() = 0;
    virtual QString pollIntervalText() = 0;
    virtual QString portText() = 0;  // "COM3"
    virtual QString baudText() = 0;  // the PC baud
    // The bauds the PC baud list offers, in its order.
    virtual QStringList baudList() = 0;
    virtual QString moduleStationText() = 0;
    virtual QString moduleBaudText() = 0;
    // The technician is typing the module's station or baud: answers do not overwrite it.
    virtual bool moduleEntriesBeingEdited() = 0;
    // The technician is typing in an entry that polling reads.
    virtual bool typingInPollEntries() = 0;
    // Automatic reading is wanted.
    virtual bool pollingWanted() = 0;
    virtual bool isEnabled(Control) { return true; }
    // A single-register write goes to the station entry rather than to station 0, where the
    // window sends it (the module answers there whatever its address).
    virtual bool singleWriteToStation() { return false; }

    // --- What the engine makes of them. ---
    // Ticks or clears automatic reading; the client tells the engine with pollingChanged().
    virtual void setPolling(bool on) = 0;
    virtual void setPollIntervalText(const QString& text) = 0;
    virtual void setStationEntry(const QString& text) = 0;
    virtual void setFunctionEntry(const QString& text) = 0;
    virtual void setAddressEntry(const QString& text) = 0;
    virtual void setCountEntry(const QString& text) = 0;
    virtual void setDataEntry(const QString& text) = 0;
    // An answer's station for the module's entry (ends the technician's edit of the pair).
    virtual void setModuleStation(const QString& text) = 0;
    // The station about to be written, as a number ("0" becomes "1"); the edit goes on.
    virtual void showModuleStationWritten(const QString&) {}
    virtual void setModuleBaud(const QString& text) = 0;
    virtual void setPortText(const QString& text) = 0;
    virtual void setBaudText(const QString& text) = 0;
    virtual void setEnabled(Control, bool) {}

    // The port list as the probe found it.
    virtual void clearPortList() = 0;
    virtual void addPort(const QString& name, const QString& device) = 0;  // and shows it
    virtual bool portListed(const QString& name) = 0;
    virtual int portCount() = 0;
    virtual void setPortListTip(const QString&) {}

    // --- What happened. ---
    virtual void showRequest(const QString&) {}
    virtual void showAnswer(const QString&) {}
    // A good frame nobody awaited (a late answer, leftovers): shown as received, marked as not
    // the answer the channel boxes show.
    virtual void showUnawaitedFrame(const QString& spacedHex) { showAnswer(spacedHex); }
    virtual void showTimeouts(int) {}
    virtual void flipActivityLamp() {}
    virtual void showPortLamp(PortLamp) {}
    virtual void showPortStatus(const QString&) {}
    // One channel of a read answer; `stale` when the last answer did not fill it.
    virtual void showChannel(int index, const QString& text, bool stale) = 0;
    // Something to tell the technician, once; `information` asks for the information box.
    virtual void notice(Notice kind, const QString& text, bool information = false) = 0;
    // The search found a module; told before "模块连接成功！".
    virtual void moduleFound(const FoundModule&) {}
    // A notice no longer true (the lost line is back) is taken away if still shown.
    virtual void withdrawNotice(const QString&) {}
};
