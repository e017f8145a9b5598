#pragma once
// Edits a production test plan: its numbers in a form, its channels in a table. What it holds is
// checked by the same rules as a plan file, so a value the file would refuse is refused here
// with the same words.
#include "production/test_plan.h"

#include <QWidget>

class QComboBox;
class QLineEdit;
class QSpinBox;
class QTableWidget;

class PlanEditor final : public QWidget {
    Q_OBJECT
public:
    explicit PlanEditor(QWidget* parent = nullptr);

    void setPlan(const production::TestPlan& plan);
    // The plan as edited, or why not (naming the key).
    production::PlanLoad plan() const;

    // What the 记录 entry names now, whether or not the rest of the plan would be taken.
    QString recordText() const;
    QTableWidget* channelTable() const { return m_channels; }
    QLineEdit* noiseEntry() const { return m_noise; }

signals:
    void edited();

private:
    void addChannelRow(const production::PlanChannel& channel);

    production::TestPlan m_loaded;  // keeps the keys this editor does not show
    QLineEdit* m_name;
    QSpinBox* m_samples;
    QSpinBox* m_interval;
    QLineEdit* m_noise;
    QSpinBox* m_nextStation;
    QComboBox* m_baud;
    QLineEdit* m_record;
    QTableWidget* m_channels;
};
