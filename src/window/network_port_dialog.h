#pragma once
#include "serial/network_endpoint.h"

#include <QDialog>
#include <functional>

class QLabel;
class QLineEdit;

// "添加网络串口…": asks for a serial device server's host and TCP port. OK keeps the dialog
// open, with the reason in red, while the entry is wrong or cannot be added.
class NetworkPortDialog final : public QDialog {
    Q_OBJECT
public:
    // Adds the endpoint; returns why it could not, empty when it was added.
    using Add = std::function<QString(const NetworkEndpoint&)>;
    explicit NetworkPortDialog(Add add, QWidget* parent = nullptr);

    QLineEdit* hostEntry() const { return m_host; }
    QLineEdit* portEntry() const { return m_port; }
    QString problem() const;
    // What OK does.
    void tryAccept();

private:
    Add m_add;
    QLineEdit* m_host;
    QLineEdit* m_port;
    QLabel* m_problem;
};
