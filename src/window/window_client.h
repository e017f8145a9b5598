#pragma once
// The window as the line engine's client: it answers from its entries and shows what the
// engine reports, with the designed texts, boxes, lamps and enable states.
#include "common/messages.h"
#include "scheduling/line_client.h"
#include "window/module_entries.h"
#include "window/typing_watch.h"

#include <functional>
#include <memory>

namespace Ui {
class MainWindow;
}
class QWidget;

class WindowClient final : public LineClient {
public:
    WindowClient(Ui::MainWindow& ui, Messages& messages, std::unique_ptr<Timer> typingQuiet);
    // Once the form is built: notes the technician's typing.
    void watch();

    frames::Entries entries() override;
    QString pollIntervalText() override;
    QString portText() override;
    QString baudText() override;
    QStringList baudList() override;
    QString moduleStationText() override;
    QString moduleBaudText() override;
    bool moduleEntriesBeingEdited() override { return m_moduleEntries.beingEdited(); }
    bool typingInPollEntries() override { return m_typing.typing(); }
    bool pollingWanted() override;
    bool isEnabled(Control control) override;

    void setPolling(bool on) override;
    void setPollIntervalText(const QString& text) override;
    void setStationEntry(const QString& text) override;
    // A module chosen in the bus window becomes the one the form reads and writes.
    void chooseModule(int station) { setStationEntry(QString::number(station)); }
    void setFunctionEntry(const QString& text) override;
    void setAddressEntry(const QString& text) override;
    void setCountEntry(const QString& text) override;
    void setDataEntry(const QString& text) override;
    void setModuleStation(const QString& text) override { m_moduleEntries.setStation(text); }
    void setModuleBaud(const QString& text) override { m_moduleEntries.setBaud(text); }
    void showModuleStationWritten(const QString& text) override;
    void setPortText(const QString& text) override;
    void setBaudText(const QString& text) override;
    void setEnabled(Control control, bool enabled) override;

    void clearPortList() override;
    void addPort(const QString& name, const QString& device) override;
    bool portListed(const QString& name) override;
    int portCount() override;
    void setPortListTip(const QString& text) override;

    void showRequest(const QString& spacedHex) override;
    void showAnswer(const QString& spacedHex) override;
    void showUnawaitedFrame(const QString& spacedHex) override;
    void showTimeouts(int count) override;
    void flipActivityLamp() override;
    void showPortLamp(PortLamp lamp) override;
    // Told whenever the lamp turns to an open port (opened, reconnected, a module found, a send
    // that opened it): the views that paused when the line went away go on.
    void onLineShownOpen(std::function<void()> listener) { m_lineShownOpen = std::move(listener); }
    void showPortStatus(const QString& text) override;
    void showChannel(int index, const QString& text, bool stale) override;
    void notice(Notice kind, const QString& text, bool information) override;
    void withdrawNotice(const QString& text) override { m_messages.dismiss(text); }

private:
    QWidget* control(Control control) const;

    Ui::MainWindow& m_ui;
    Messages& m_messages;
    ModuleEntries m_moduleEntries;
    TypingWatch m_typing;
    std::function<void()> m_lineShownOpen;
};
