/*
 * Carries the line engine's reads and updates to and from the main window's form: entry texts, the
 * port and baud lists, enabled controls, lamps, frame boxes, channel boxes and notices. The module
 * entries and the polled entries are watched through ModuleEntries and TypingWatch, whose watch
 * runs once the form is built. Boxes told their value after every answer are set only when the
 * text differs. A box shown as stale keeps its text greyed until a fresh value arrives.
 */
#include "window/window_client.h"

#include "window/channel_boxes.h"
#include "common/colours.h"
#include "common/lamp.h"
#include "common/texts.h"
#include "ui_main_window.h"

#include <QPalette>

namespace {

// A box the last answer did not fill keeps its older value, greyed so it is not read as new.
void showStale(QLineEdit* box, bool stale) {
    // Returns early when the box already shows the requested state, so the palette is rebuilt only
    // on a change.
    if (box->property("stale").toBool() == stale) return;
    // The box's own text colour is saved once, before the first greying, and restored from there
    // each time the box turns fresh.
    if (!box->property("freshText").isValid()) box->setProperty("freshText", box->palette().color(QPalette::Text));
    box->setProperty("stale", stale);
    QPalette palette = box->palette();
    palette.setColor(QPalette::Text, stale ? QColor(Qt::gray) : box->property("freshText").value<QColor>());
    box->setPalette(palette);
}

// A box is told its value after every answer, mostly the value it already shows: setting it
// again would lay the text out and repaint the box for nothing.
void setTextIfNew(QLineEdit* box, const QString& text) {
    if (box->text() != text) box->setText(text);
}

}  // namespace

WindowClient::WindowClient(Ui::MainWindow& ui, Messages& messages, std::unique_ptr<Timer> typingQuiet)
    : m_ui(ui), m_messages(messages), m_moduleEntries(ui), m_typing(ui, std::move(typingQuiet)) {}

void WindowClient::watch() {
    m_moduleEntries.watch();
    m_typing.watch();
}

frames::Entries WindowClient::entries() {
    // Read as the station, function, address, count and data texts, matching the setters below,
    // and each is converted with toStdString.
    return {m_ui.Text7->text().toStdString(), m_ui.Text9->text().toStdString(),
            m_ui.Text8->text().toStdString(), m_ui.Text4->text().toStdString(),
            m_ui.Text2->text().toStdString()};
}

QString WindowClient::pollIntervalText() { return m_ui.Text3->text(); }
QString WindowClient::portText() { return m_ui.Combo1->currentText(); }
QString WindowClient::baudText() { return m_ui.Combo2->currentText(); }
QStringList WindowClient::baudList() {
    QStringList bauds;
    // Takes the item texts in list order, not the edit text, which may hold a typed baud.
    for (int i = 0; i < m_ui.Combo2->count(); ++i) bauds << m_ui.Combo2->itemText(i);
    return bauds;
}
QString WindowClient::moduleStationText() { return m_ui.Text11->text(); }
QString WindowClient::moduleBaudText() { return m_ui.Combo3->currentText(); }
bool WindowClient::pollingWanted() { return m_ui.Check1->isChecked(); }
bool WindowClient::isEnabled(Control c) { return control(c)->isEnabled(); }

// Toggled, not clicked: the window's handler tells the engine, as a click does.
void WindowClient::setPolling(bool on) { m_ui.Check1->setChecked(on); }
void WindowClient::setPollIntervalText(const QString& text) { m_ui.Text3->setText(text); }
void WindowClient::setStationEntry(const QString& text) { m_ui.Text7->setText(text); }
void WindowClient::setFunctionEntry(const QString& text) { m_ui.Text9->setText(text); }
void WindowClient::setAddressEntry(const QString& text) { m_ui.Text8->setText(text); }
void WindowClient::setCountEntry(const QString& text) { m_ui.Text4->setText(text); }
void WindowClient::setDataEntry(const QString& text) { m_ui.Text2->setText(text); }

// The text is set directly, without going through ModuleEntries, and setText emits no textEdited,
// so the by-hand flag is left as it was.
void WindowClient::showModuleStationWritten(const QString& text) { m_ui.Text11->setText(text); }

void WindowClient::setPortText(const QString& text) {
    m_ui.Combo1->setEditText(text);
    m_ui.Combo1->lineEdit()->setCursorPosition(0);  // the narrow list shows "COM3", not ":OM3"
}

void WindowClient::setBaudText(const QString& text) { m_ui.Combo2->setEditText(text); }
void WindowClient::setEnabled(Control c, bool enabled) { control(c)->setEnabled(enabled); }

QWidget* WindowClient::control(Control c) const {
    switch (c) {
        case Control::Write: return m_ui.Command1;
        case Control::Read: return m_ui.Command2;
        case Control::WriteParameters: return m_ui.Command5;
        case Control::Open: return m_ui.Command3;
        case Control::Close: return m_ui.Command4;
        case Control::AutoRead: return m_ui.Check1;
        case Control::PortList: return m_ui.Combo1;
        case Control::BaudList: return m_ui.Combo2;
    }
    // Reached only by a value outside the enumeration, which falls back to the write button.
    return m_ui.Command1;
}

void WindowClient::clearPortList() { m_ui.Combo1->clear(); }

void WindowClient::addPort(const QString& name, const QString& device) {
    m_ui.Combo1->addItem(name);
    m_ui.Combo1->setItemData(m_ui.Combo1->count() - 1, device, Qt::ToolTipRole);
    // Each added port becomes the current item, so after a series of adds the last one added is
    // shown.
    m_ui.Combo1->setCurrentIndex(m_ui.Combo1->count() - 1);
}

bool WindowClient::portListed(const QString& name) { return m_ui.Combo1->findText(name) >= 0; }
int WindowClient::portCount() { return m_ui.Combo1->count(); }
void WindowClient::setPortListTip(const QString& text) { m_ui.Combo1->setToolTip(text); }

void WindowClient::showRequest(const QString& spacedHex) { m_ui.Text5->setText(spacedHex); }
void WindowClient::showAnswer(const QString& spacedHex) {
    // A fresh answer clears any grey and the tooltip left by showUnawaitedFrame.
    setTextIfNew(m_ui.Text6, spacedHex);
    showStale(m_ui.Text6, false);
    m_ui.Text6->setToolTip(QString());
}

void WindowClient::showUnawaitedFrame(const QString& spacedHex) {
    // Grey, like a channel box the last answer did not fill: the boxes hold another answer's values.
    setTextIfNew(m_ui.Text6, spacedHex);
    showStale(m_ui.Text6, true);
    m_ui.Text6->setToolTip(texts::kUnawaitedFrameShown);
}
void WindowClient::showTimeouts(int count) { setTextIfNew(m_ui.Text10, QString::number(count)); }

void WindowClient::flipActivityLamp() {
    auto* lamp = m_ui.Shape3;
    // Alternates between two colours on each call, so a lamp showing any colour other than pink
    // turns pink first.
    lamp->setFill(lamp->fill() == colours::kActivityPink ? colours::kActivityGreen : colours::kActivityPink);
}

void WindowClient::showPortLamp(PortLamp lamp) {
    switch (lamp) {
        case PortLamp::Closed: m_ui.Shape1->setFill(colours::kPortClosed); break;
        case PortLamp::Open: m_ui.Shape1->setFill(colours::kPortOpen); break;
        case PortLamp::OpenedBySend: m_ui.Shape1->setFill(colours::kPortOpenedBySend); break;
    }
    // The open-line callback runs for both open states, and only when one is set.
    if (lamp != PortLamp::Closed && m_lineShownOpen) m_lineShownOpen();
}

void WindowClient::showPortStatus(const QString& text) { m_ui.Label8->setText(text); }

void WindowClient::showChannel(int index, const QString& text, bool stale) {
    QLineEdit* box = channelBox(m_ui, index);
    // An index without a channel box is ignored.
    if (!box) return;
    // A stale box keeps its old text and is only greyed.
    if (!stale) setTextIfNew(box, text);
    showStale(box, stale);
}

// Information notices get the information title and icon, and all other notices get the plain app
// title and no icon. The Notice kind itself is not read here.
void WindowClient::notice(Notice, const QString& text, bool information) {
    if (information)
        m_messages.show(text, texts::kInfoTitle, Messages::Icon::Information);
    else
        m_messages.show(text, texts::kAppTitle, Messages::Icon::None);
}
