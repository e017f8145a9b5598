#include "window/main_window.h"

#include "window/form.h"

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
      m_timers{timerFactory.create(1), timerFactory.create(100), timerFactory.create(100),
               timerFactory.create(2000), timerFactory.create(PortManager::kLineWatchMs)},
      m_ctx{m_ui, serial, m_timers, messages, m_state, m_events},
      m_ports(m_ctx),
      m_reply(m_ctx, m_ports),
      m_receive(m_ctx, [this] { m_reply.HandleReply(); }),
      m_sender(m_ctx, m_ports),
      m_search(m_ctx, m_receive, m_ports),
      m_commands(m_ctx, m_sender, m_search),
      m_typing(m_ui, timerFactory.create(TypingWatch::kTypingMs)),
      m_autoReader(m_ctx, m_sender, m_receive, m_search, m_typing),
      m_views(this, m_events, serial, messages, timerFactory) {
    setupForm(m_ui, this);
    // The strip hangs under the designed form, which keeps its size and every control's place.
    const QSize form = size();
    m_views.strip().setGeometry(0, form.height(), form.width(), StatusStrip::kHeight);
    resize(form.width(), form.height() + StatusStrip::kHeight);
    wire();
    load();
}

MainWindow::~MainWindow() = default;

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_ui.Combo1 && opensPopup(event)) m_ports.rescanIfIdle();
    return QWidget::eventFilter(watched, event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    m_views.closeAll();
    QWidget::closeEvent(event);
}

void MainWindow::wire() {
    auto& ui = m_ui;
    auto& serial = m_ctx.serial;
    connect(&serial, &SerialControl::onComm, this, [this] {
        m_receive.onComm();
        m_commands.onComm();
        m_autoReader.pollIfDue();
    });
    connect(&serial, &SerialControl::lineLost, this, [this] {
        m_events.lineGone();  // a request out ends here, with its outcome in the counts
        m_ports.onLineLost();
    });
    m_reply.watchModuleEntries();
    m_typing.watch();

    connect(m_timers.Timer1.get(), &Timer::timeout, this, [this] {
        m_receive.tick();
        m_autoReader.pollIfDue();
    });
    connect(m_timers.Timer2.get(), &Timer::timeout, this, [this] { m_commands.dispatch(); });
    connect(m_timers.Timer3.get(), &Timer::timeout, this, [this] {
        m_autoReader.pollTick();
        m_search.searchTick();
    });
    connect(m_timers.Timer4.get(), &Timer::timeout, this, [this] { m_commands.onWatchdogExpired(); });
    connect(m_timers.LineWatch.get(), &Timer::timeout, this, [this] { m_ports.watchLostLine(); });
    // Dropping the port list down looks for adapters plugged in since.
    ui.Combo1->installEventFilter(this);

    connect(ui.Combo1, &QComboBox::activated, this, [this] { m_ports.onPortListClicked(); });
    connect(ui.Combo2, &QComboBox::activated, this, [this] { m_ports.onBaudListClicked(); });
    connect(ui.Command3, &QPushButton::clicked, this, [this] {
        const bool wasOpen = m_ctx.serial.portOpen();
        m_ports.open();
        if (!wasOpen && m_ctx.serial.portOpen()) m_views.portOpened();
    });
    connect(ui.Command4, &QPushButton::clicked, this, [this] {
        m_events.lineGone();
        m_ports.close();
        m_views.portClosed();
    });
    connect(ui.Command2, &QPushButton::clicked, this, [this] { m_commands.onReadClicked(); });
    connect(ui.Command1, &QPushButton::clicked, this, [this] { m_commands.onWriteDataClicked(); });
    connect(ui.Command5, &QPushButton::clicked, this, [this] { m_commands.onWriteParametersClicked(); });
    connect(ui.Command6, &QPushButton::clicked, this, [this] { m_search.onSearchClicked(); });
    // Toggled, not clicked: clearing the tick from code runs the handler as a click does.
    connect(ui.Check1, &QCheckBox::toggled, this, [this] { m_autoReader.onCheckChanged(); });
}

void MainWindow::load() {
    m_ports.probePorts();
    addItemsKeepingText(m_ui.Combo2, {QStringLiteral("4800"), QStringLiteral("9600"),
                                      QStringLiteral("19200"), QStringLiteral("38400"),
                                      QStringLiteral("57600")});
    addItemsKeepingText(m_ui.Combo3, {QStringLiteral("9600"), QStringLiteral("19200")});
    m_state.RxHexSpaced.clear();
    m_state.PendingReq = Pending::None;
    for (QWidget* w : {static_cast<QWidget*>(m_ui.Command1), static_cast<QWidget*>(m_ui.Command2),
                       static_cast<QWidget*>(m_ui.Command5), static_cast<QWidget*>(m_ui.Check1),
                       static_cast<QWidget*>(m_ui.Command4)})
        w->setEnabled(false);
    m_timers.Timer1->start();
    m_timers.Timer2->start();
    m_ui.Combo1->lineEdit()->setCursorPosition(0);  // the narrow list shows "COM3", not ":OM3"
}
