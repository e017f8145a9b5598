#include "window/main_window.h"

#include "serial/network_endpoint.h"
#include "serial/network_texts.h"
#include "window/form.h"
#include "window/frame_pacer.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>

namespace {

// A press or the keys that drop a list down.
bool opensPopup(const QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress)
        return static_cast<const QMouseEvent*>(event)->button() == Qt::LeftButton;
    if (event->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->key() == Qt::Key_F4 ||
           ((key->key() == Qt::Key_Down || key->key() == Qt::Key_Up) && (key->modifiers() & Qt::AltModifier));
}

// Adds list entries without letting the first one replace the text already shown.
void addItemsKeepingText(QComboBox* combo, const QStringList& items) {
    const QString text = combo->currentText();
    combo->addItems(items);
    const int index = combo->findText(text);
    combo->setCurrentIndex(index);
    combo->setEditText(text);
}

}  // namespace

MainWindow::MainWindow(SerialControl& serial, TimerFactory& timerFactory, Messages& messages,
                       QWidget* parent)
    : QWidget(parent),
      m_client(m_ui, messages, timerFactory.create(TypingWatch::kTypingMs)),
      m_engine(serial, timerFactory, m_client),
      m_views(this, m_engine.events(), serial, messages, timerFactory) {
    setupForm(m_ui, this);
    m_engine.addSampleListener([this](const ChannelSample& sample) { m_views.addSample(sample); });
    m_views.attachBus(m_engine.master(), [this](int station) { m_client.chooseModule(station); });
    m_client.onLineShownOpen([this] { m_views.lineOpened(); });
    // The strip hangs under the designed form, which keeps its size and every control's place.
    const QSize form = size();
    m_views.strip().setGeometry(0, form.height(), form.width(), StatusStrip::kHeight);
    resize(form.width(), form.height() + StatusStrip::kHeight);
    wire();
    load();
    // While a gateway's port is chosen the baud list says whose baud counts: the gateway's.
    const auto showWhoseBaud = [this, &serial](const QString& portText) {
        const bool gateway = NetworkEndpoint::isGatewayName(serial.deviceName(PortManager::portNumberOf(portText)));
        m_ui.Combo2->setToolTip(gateway ? network_texts::kGatewayBaudTip : QString());
    };
    connect(m_ui.Combo1, &QComboBox::currentTextChanged, this, showWhoseBaud);
    showWhoseBaud(m_ui.Combo1->currentText());
    new FramePacer(this);
}

MainWindow::~MainWindow() = default;

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui.Combo1 && opensPopup(event)) m_engine.rescan();
    return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    m_views.closeAll();
    QWidget::closeEvent(event);
}

void MainWindow::wire() {
    auto& ui = m_ui;
    m_client.watch();
    // Dropping the port list down looks for adapters plugged in since.
    ui.Combo1->installEventFilter(this);

    connect(ui.Combo1, &QComboBox::activated, this, [this] { m_engine.portChosen(); });
    connect(ui.Combo2, &QComboBox::activated, this, [this] { m_engine.baudChosen(); });
    connect(ui.Command3, &QPushButton::clicked, this, [this] {
        const bool wasOpen = m_engine.portOpen();
        m_engine.open();
        if (!wasOpen && m_engine.portOpen()) m_views.portOpened();
    });
    connect(ui.Command4, &QPushButton::clicked, this, [this] {
        m_engine.close();
        m_views.portClosed();
    });
    connect(ui.Command2, &QPushButton::clicked, this, [this] { m_engine.read(); });
    connect(ui.Command1, &QPushButton::clicked, this, [this] { m_engine.writeData(); });
    connect(ui.Command5, &QPushButton::clicked, this, [this] { m_engine.writeParameters(); });
    connect(ui.Command6, &QPushButton::clicked, this, [this] { m_engine.search(); });
    // Toggled, not clicked: clearing the tick from code runs the handler as a click does.
    connect(ui.Check1, &QCheckBox::toggled, this, [this] { m_engine.pollingChanged(); });
}

void MainWindow::load() {
    m_engine.probePorts();
    addItemsKeepingText(m_ui.Combo2, {QStringLiteral("4800"), QStringLiteral("9600"),
                                      QStringLiteral("19200"), QStringLiteral("38400"),
                                      QStringLiteral("57600")});
    addItemsKeepingText(m_ui.Combo3, {QStringLiteral("9600"), QStringLiteral("19200")});
    for (QWidget* w : {static_cast<QWidget*>(m_ui.Command1), static_cast<QWidget*>(m_ui.Command2),
                       static_cast<QWidget*>(m_ui.Command5), static_cast<QWidget*>(m_ui.Check1),
                       static_cast<QWidget*>(m_ui.Command4)})
        w->setEnabled(false);
    m_engine.serve();
    m_ui.Combo1->lineEdit()->setCursorPosition(0);  // the narrow list shows "COM3", not ":OM3"
}
