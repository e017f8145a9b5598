#include "window/network_port_dialog.h"

#include "serial/network_texts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

NetworkPortDialog::NetworkPortDialog(Add add, QWidget* parent)
    : QDialog(parent), m_add(std::move(add)), m_host(new QLineEdit(this)), m_port(new QLineEdit(this)),
      m_problem(new QLabel(this)) {
    setWindowTitle(network_texts::kDialogTitle);
    m_host->setPlaceholderText(QStringLiteral("10.0.0.20"));
    m_port->setPlaceholderText(QStringLiteral("4001"));
    auto* form = new QFormLayout;
    form->addRow(network_texts::kHostLabel, m_host);
    form->addRow(network_texts::kPortLabel, m_port);
    auto* hint = new QLabel(network_texts::kDialogHint, this);
    hint->setWordWrap(true);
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

void NetworkPortDialog::tryAccept() {
    // The entries are read as the tcp:// name the port list and --ports use, so the dialog
    // refuses what those refuse, in the same words.
    const QString name = QStringLiteral("tcp://%1:%2").arg(m_host->text(), m_port->text());
    QString why;
    const auto endpoint = NetworkEndpoint::parse(name, &why);
    if (endpoint) why = m_add(*endpoint);
    if (why.isEmpty()) return accept();
    m_problem->setText(why);
    m_problem->show();
}
