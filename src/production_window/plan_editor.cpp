#include "production_window/plan_editor.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QLocale>
#include <algorithm>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
enum Column { kRegister, kReference, kTolerance };

// The shortest text that reads back as the same number: 1000.125 stays 1000.125.
QString exact(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

// A cell that is not a number goes in as text: the plan's rules name it.
QJsonValue numberOrText(const QString& t) {
    bool ok = false;
    const double v = t.toDouble(&ok);
    return ok ? QJsonValue(v) : QJsonValue(t);
}
}

PlanEditor::PlanEditor(QWidget* parent)
    : QWidget(parent),
      m_name(new QLineEdit),
      m_samples(new QSpinBox),
      m_interval(new QSpinBox),
      m_noise(new QLineEdit),
      m_nextStation(new QSpinBox),
      m_baud(new QComboBox),
      m_record(new QLineEdit),
      m_channels(new QTableWidget(0, 3)) {
    // Wide ranges here: the plan's own rules say what is refused, in one place.
    m_samples->setRange(0, 100000);
    m_interval->setRange(0, 600000);
    m_interval->setSuffix(QStringLiteral(" ms"));
    // A text entry, not a spin box: the limit is kept as written (0.25 stays 0.25).
    m_noise->setPlaceholderText(QStringLiteral("例如 1.0"));
    m_nextStation->setRange(0, 100000);
    // Only the bauds the module takes.
    for (int baud : production::kPlanBauds) m_baud->addItem(QString::number(baud));
    m_record->setPlaceholderText(QStringLiteral("默认：报告文件夹中的 record.sqlite；或 postgresql://…"));
    m_channels->setHorizontalHeaderLabels({QStringLiteral("寄存器"), QStringLiteral("参考值"), QStringLiteral("允差")});
    m_channels->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_channels->verticalHeader()->setVisible(false);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("名称"), m_name);
    form->addRow(QStringLiteral("采样次数"), m_samples);
    form->addRow(QStringLiteral("采样间隔"), m_interval);
    form->addRow(QStringLiteral("波动上限（峰峰值）"), m_noise);
    form->addRow(QStringLiteral("起始站号"), m_nextStation);
    form->addRow(QStringLiteral("模块波特率"), m_baud);
    form->addRow(QStringLiteral("记录"), m_record);

    auto* add = new QPushButton(QStringLiteral("添加通道"));
    auto* remove = new QPushButton(QStringLiteral("删除通道"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(form);
    layout->addWidget(m_channels, 1);
    layout->addLayout(buttons);

    connect(add, &QPushButton::clicked, this, [this] {
        addChannelRow({});
        emit edited();
    });
    connect(remove, &QPushButton::clicked, this, [this] {
        const int row = m_channels->currentRow();
        if (row >= 0) m_channels->removeRow(row);
        emit edited();
    });
    connect(m_channels, &QTableWidget::itemChanged, this, &PlanEditor::edited);
    setPlan({});
}

void PlanEditor::addChannelRow(const production::PlanChannel& channel) {
    const int row = m_channels->rowCount();
    m_channels->insertRow(row);
    m_channels->setItem(row, kRegister, new QTableWidgetItem(QString::number(channel.reg)));
    m_channels->setItem(row, kReference,
                        new QTableWidgetItem(channel.reference ? exact(*channel.reference) : QString()));
    m_channels->setItem(row, kTolerance, new QTableWidgetItem(channel.reference || channel.tolerance != 0.0 ? exact(channel.tolerance) : QString()));
}

void PlanEditor::setPlan(const production::TestPlan& plan) {
    m_loaded = plan;
    const QSignalBlocker blocker(m_channels);
    m_name->setText(plan.name);
    m_samples->setValue(plan.samples);
    m_interval->setValue(plan.intervalMs);
    m_noise->setText(exact(plan.noiseLimit));
    m_nextStation->setValue(plan.nextStation);
    // A plan's baud is one of the list: the plan's rules refuse any other.
    m_baud->setCurrentIndex(std::max(0, m_baud->findText(QString::number(plan.baud))));
    m_record->setText(plan.record);
    m_channels->setRowCount(0);
    for (const auto& channel : plan.channels) addChannelRow(channel);
}

QString PlanEditor::recordText() const { return m_record->text().trimmed(); }

production::PlanLoad PlanEditor::plan() const {
    // Written out as a file would be and read back by the file's rules: one set of rules, one
    // set of messages.
    QJsonObject json = QJsonDocument::fromJson(production::planJson(m_loaded)).object();
    json[QStringLiteral("name")] = m_name->text();
    json[QStringLiteral("samples")] = m_samples->value();
    json[QStringLiteral("interval_ms")] = m_interval->value();
    json[QStringLiteral("noise_limit")] = numberOrText(m_noise->text().trimmed());
    json[QStringLiteral("next_station")] = m_nextStation->value();
    json[QStringLiteral("baud")] = m_baud->currentText().toInt();
    if (m_record->text().trimmed().isEmpty()) json.remove(QStringLiteral("record"));
    else json[QStringLiteral("record")] = m_record->text().trimmed();
    QJsonArray channels;
    for (int row = 0; row < m_channels->rowCount(); ++row) {
        const auto text = [&](int column) {
            const QTableWidgetItem* item = m_channels->item(row, column);
            return item ? item->text().trimmed() : QString();
        };
        QJsonObject channel;
        const auto value = numberOrText;
        channel[QStringLiteral("register")] = value(text(kRegister));
        if (!text(kReference).isEmpty()) channel[QStringLiteral("reference")] = value(text(kReference));
        if (!text(kTolerance).isEmpty()) channel[QStringLiteral("tolerance")] = value(text(kTolerance));
        channels.append(channel);
    }
    json[QStringLiteral("channels")] = channels;
    return production::parsePlan(QJsonDocument(json).toJson());
}
