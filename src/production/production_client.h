#pragma once
// The production run's stand-in for the window's entries: what the engine reads as typed is
// what the run sets for each step, and what the engine tells goes back to the run.
#include "scheduling/line_client.h"

#include <QStringList>
#include <functional>

namespace production {

class ProductionClient final : public LineClient {
public:
    // The bauds a module can be given, as the window's baud list offers them.
    static const QStringList& bauds();

    void setPort(int port) { m_port = port; }
    int port() const { return m_port; }
    void setRead(int station, int address, int count);
    void setModuleSettings(int station, int baud);
    std::function<void(Notice, const QString&)> onNotice;

    frames::Entries entries() override { return m_entries; }
    QString pollIntervalText() override { return QStringLiteral("0"); }
    QString portText() override { return QStringLiteral("COM%1").arg(m_port); }
    QString baudText() override { return m_baudText; }
    QStringList baudList() override { return bauds(); }
    QString moduleStationText() override { return m_moduleStation; }
    QString moduleBaudText() override { return m_moduleBaud; }
    bool moduleEntriesBeingEdited() override { return false; }
    bool typingInPollEntries() override { return false; }
    // The run reads sample after sample by itself.
    bool pollingWanted() override { return false; }
    void setPolling(bool) override {}
    void setPollIntervalText(const QString&) override {}
    void setStationEntry(const QString& text) override { m_entries.station = text.toStdString(); }
    void setFunctionEntry(const QString& text) override { m_entries.function = text.toStdString(); }
    void setAddressEntry(const QString& text) override { m_entries.address = text.toStdString(); }
    void setCountEntry(const QString& text) override { m_entries.count = text.toStdString(); }
    void setDataEntry(const QString& text) override { m_entries.data = text.toStdString(); }
    void setModuleStation(const QString& text) override { m_moduleStation = text; }
    void setModuleBaud(const QString& text) override { m_moduleBaud = text; }
    // A found module's port is the one the run searched; nothing else moves it.
    void setPortText(const QString&) override {}
    void setBaudText(const QString& text) override { m_baudText = text; }
    void clearPortList() override { m_listed.clear(); }
    void addPort(const QString& name, const QString&) override { m_listed << name; }
    bool portListed(const QString& name) override { return m_listed.contains(name); }
    int portCount() override { return static_cast<int>(m_listed.size()); }
    void showChannel(int, const QString&, bool) override {}
    void notice(Notice kind, const QString& text, bool) override {
        if (onNotice) onNotice(kind, text);
    }

private:
    int m_port = 0;
    frames::Entries m_entries;
    QString m_baudText = QStringLiteral("9600");
    QString m_moduleStation, m_moduleBaud;
    QStringList m_listed;
};

}  // namespace production
