#include "window/network_port_dialog.h"

#include "serial/network_texts.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NetworkPortDialog::NetworkPortDialog(Add add, QWidget* parent)
    : QDialog(parent),
      m_add(std::move(add)),
      m_kind(new QComboBox(this)),
      m_hint(new QLabel(network_texts::kDialogHint, this)),
      m_host(new QLineEdit(this)),
      m_port(new QLineEdit(this)),
      m_problem(new QLabel(this)) {
    setWindowTitle(network_texts::kDialogTitle);
    m_kind->addItems({network_texts::kKindDeviceServer, network_texts::kKindGateway});
    m_host->setPlaceholderText(QStringLiteral("10.0.0.20"));
    m_port->setPlaceholderText(network_texts::kDeviceServerPort);
    auto* form = new QFormLayout;
    form->addRow(network_texts::kKindLabel, m_kind);
    form->addRow(network_texts::kHostLabel, m_host);
    form->addRow(network_texts::kPortLabel, m_port);
    auto* hint = m_hint;
    hint->setWordWrap(true);
    connect(m_kind, &QComboBox::currentIndexChanged, this, &NetworkPortDialog::kindChosen);
    m_problem->setObjectName(QStringLiteral("problem"));
    m_problem->setWordWrap(true);
    m_problem->setStyleSheet(QStringLiteral("color: #c00000"));
    m_problem->hide();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &NetworkPortDialog::tryAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(hint);
    layout->addWidget(m_problem);
    layout->addWidget(buttons);
    setMinimumWidth(380);
}

QString NetworkPortDialog::problem() const { return m_problem->isVisible() ? m_problem->text() : QString(); }

bool NetworkPortDialog::gatewayChosen() const { return m_kind->currentIndex() == 1; }

void NetworkPortDialog::kindChosen() {
    const bool gateway = gatewayChosen();
    m_port->setPlaceholderText(gateway ? network_texts::kGatewayPortText : network_texts::kDeviceServerPort);
    m_hint->setText(gateway ? network_texts::kGatewayHint : network_texts::kDialogHint);
    m_problem->hide();
    growForContents();
}

void NetworkPortDialog::growForContents() {
    // Wrapped texts need more lines than the layout's least height says; given less, the layout
    // squashes the entries above them and cuts the text. The dialog grows instead.
    QLayout* all = layout();
    all->activate();
    const int needed = all->hasHeightForWidth() ? all->totalHeightForWidth(width()) : all->totalSizeHint().height();
    if (height() < needed) resize(width(), needed);
}

void NetworkPortDialog::tryAccept() {
    // The entries are read as the tcp:// or modbus-tcp:// name the port list and --ports use,
    // so the dialog refuses what those refuse, in the same words. A gateway's empty port is
    // MODBUS TCP's own, as in those names.
    const bool defaultGatewayPort = gatewayChosen() && m_port->text().isEmpty();
    const QString name = defaultGatewayPort ? QStringLiteral("modbus-tcp://%1").arg(m_host->text())
                         : QStringLiteral("%1://%2:%3")
                               .arg(gatewayChosen() ? QStringLiteral("modbus-tcp") : QStringLiteral("tcp"),
                                    m_host->text(), m_port->text());
    QString why;
    const auto endpoint = NetworkEndpoint::parse(name, &why);
    if (endpoint) why = m_add(*endpoint);
    if (why.isEmpty()) return accept();
    m_problem->setText(why);
    m_problem->show();
    growForContents();
}
