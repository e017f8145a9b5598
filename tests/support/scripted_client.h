#pragma once
// A client of the line engine with no window: plain values stand for the entries, and what the
// engine sets is kept there, as the window's entries keep it. Tests and the engine's fuzz target
// add what they watch.
#include "scheduling/line_client.h"
#include "scheduling/line_procedures.h"

#include <QMap>
#include <QStringList>

class ScriptedClient : public LineClient {
public:
    frames::Entries now{"1", "3", "0", "4", ""};
    QString interval = QStringLiteral("100");
    QString port = QStringLiteral("COM3");
    QString baud = QStringLiteral("9600");
    QString moduleStation = QStringLiteral("1"), moduleBaud = QStringLiteral("9600");
    bool polling = false;
    LineProcedures* engine = nullptr;
    QStringList ports;
    QMap<int, QString> channels;  // as last shown, fresh ones only

    frames::Entries entries() override { return now; }
    QString pollIntervalText() override { return interval; }
    QString portText() override { return port; }
    QString baudText() override { return baud; }
    QStringList baudList() override { return {"4800", "9600", "19200", "38400", "57600"}; }
    QString moduleStationText() override { return moduleStation; }
    QString moduleBaudText() override { return moduleBaud; }
    bool moduleEntriesBeingEdited() override { return false; }
    bool typingInPollEntries() override { return false; }
    bool pollingWanted() override { return polling; }
    void setPolling(bool on) override {
        if (polling == on) return;
        polling = on;
        engine->pollingChanged();  // as the window's box does when toggled
    }
    void setPollIntervalText(const QString& t) override { interval = t; }
    void setStationEntry(const QString& t) override { now.station = t.toStdString(); }
    void setFunctionEntry(const QString& t) override { now.function = t.toStdString(); }
    void setAddressEntry(const QString& t) override { now.address = t.toStdString(); }
    void setCountEntry(const QString& t) override { now.count = t.toStdString(); }
    void setDataEntry(const QString& t) override { now.data = t.toStdString(); }
    void setModuleStation(const QString& t) override { moduleStation = t; }
    void showModuleStationWritten(const QString& t) override { moduleStation = t; }
    void setModuleBaud(const QString& t) override { moduleBaud = t; }
    void setPortText(const QString& t) override { port = t; }
    void setBaudText(const QString& t) override { baud = t; }
    void clearPortList() override { ports.clear(); }
    void addPort(const QString& name, const QString&) override { ports << name; }
    bool portListed(const QString& name) override { return ports.contains(name); }
    int portCount() override { return static_cast<int>(ports.size()); }
    void showChannel(int index, const QString& text, bool stale) override {
        if (!stale) channels[index] = text;
    }
    void notice(Notice, const QString&, bool) override {}
};
