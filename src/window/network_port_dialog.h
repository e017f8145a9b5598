#pragma once
#include "serial/network_endpoint.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;

// "添加网络串口…": asks which kind of network port (a serial device server, RTU over TCP, or a
// MODBUS TCP gateway), its host and its TCP port (a gateway's is 502 when left empty). OK keeps
// the dialog open, with the reason in red, while the entry is wrong or cannot be added.
class NetworkPortDialog final : public QDialog {
    Q_OBJECT
public:
    // Adds the endpoint; returns why it could not, empty when it was added.
    using Add = std::function<QString(const NetworkEndpoint&)>;
    explicit NetworkPortDialog(Add add, QWidget* parent = nullptr);

    QLineEdit* hostEntry() const { return m_host; }
    QLineEdit* portEntry() const { return m_port; }
    QComboBox* kindList() const { return m_kind; }
    // The kind chosen: a gateway or a serial device server.
    bool gatewayChosen() const;
    QString problem() const;
    // What OK does.
    void tryAccept();

private:
    void kindChosen();
    void growForContents();

    Add m_add;
    QComboBox* m_kind;
    QLabel* m_hint;
    QLineEdit* m_host;
    QLineEdit* m_port;
    QLabel* m_problem;
};
