#include "monitor/status_strip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

// A text that shrinks with an ellipsis instead of widening the strip; the tooltip has it whole.
class ElidedText : public QWidget {
public:
    explicit ElidedText(int minimumChars) : m_minimumChars(minimumChars) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    void setText(const QString& text) {
        if (text == m_text) return;
        m_text = text;
        setToolTip(text);
        updateGeometry();
        update();
    }
    QString text() const { return m_text; }
    QString shownText() const {
        return fontMetrics().elidedText(m_text, Qt::ElideMiddle, width());
    }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_text) + 2, fontMetrics().height()};
    }
    QSize minimumSizeHint() const override {
        const int chars = std::min<int>(m_minimumChars, int(m_text.size()));
        return {fontMetrics().averageCharWidth() * chars, fontMetrics().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }

private:
    QString m_text;
    int m_minimumChars;
};

namespace {

QToolButton* addButton(QHBoxLayout* row, const QString& text, const char* name) {
    auto* button = new QToolButton;
    button->setText(text);
    button->setObjectName(QLatin1String(name));
    button->setFocusPolicy(Qt::NoFocus);
    row->addWidget(button);
    return button;
}

}  // namespace

StatusStrip::StatusStrip(LineCounters& counters, QWidget* parent)
    : QWidget(parent),
      m_counters(counters),
      m_roundTrip(new QLabel),
      m_port(new ElidedText(8)),
      m_recording(new ElidedText(12)) {
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 1, 4, 1);
    row->setSpacing(6);

    m_countersButton = addButton(row, {}, "countersButton");
    m_countersButton->setAutoRaise(true);
    m_countersButton->setToolTip(QStringLiteral("点击清零"));
    auto* reset = addButton(row, QStringLiteral("清零"), "resetButton");
    m_roundTrip->setObjectName(QStringLiteral("roundTripLabel"));
    row->addWidget(m_roundTrip);
    m_port->setObjectName(QStringLiteral("portText"));
    row->addWidget(m_port, 1);
    m_recording->setObjectName(QStringLiteral("recordingText"));
    row->addWidget(m_recording);
    auto* traffic = addButton(row, QStringLiteral("通信记录"), "trafficButton");
    auto* chart = addButton(row, QStringLiteral("通道曲线"), "chartButton");
    m_recordButton = addButton(row, QStringLiteral("记录数据…"), "recordButton");

    const auto resetCounters = [this] {
        m_counters.reset();
        refreshNow();
    };
    connect(m_countersButton, &QToolButton::clicked, this, resetCounters);
    connect(reset, &QToolButton::clicked, this, resetCounters);
    connect(traffic, &QToolButton::clicked, this, &StatusStrip::trafficRequested);
    connect(chart, &QToolButton::clicked, this, &StatusStrip::chartRequested);
    connect(m_recordButton, &QToolButton::clicked, this, &StatusStrip::recordRequested);

    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(kRefreshIntervalMs);
    connect(&m_refreshTimer, &QTimer::timeout, this, &StatusStrip::refreshNow);
    connect(&m_counters, &LineCounters::changed, this, &StatusStrip::countersChanged);
    setPortText(QStringLiteral("未打开"));
    setRecordingText({});
    refreshNow();
}

void StatusStrip::countersChanged() {
    if (!m_refreshTimer.isActive()) m_refreshTimer.start();
}

void StatusStrip::refreshNow() {
    m_refreshTimer.stop();
    m_countersButton->setText(m_counters.text());
    m_roundTrip->setText(m_counters.roundTripText());
    m_roundTrip->setToolTip(m_counters.roundTripToolTip());
}

void StatusStrip::setPortText(const QString& text) { m_port->setText(text); }

void StatusStrip::setRecordingText(const QString& text) {
    m_recording->setText(text);
    m_recording->setVisible(!text.isEmpty());
}

void StatusStrip::setRecordButtonText(const QString& text) { m_recordButton->setText(text); }

QString StatusStrip::countersText() const { return m_countersButton->text(); }
QString StatusStrip::roundTripText() const { return m_roundTrip->text(); }
QString StatusStrip::roundTripToolTip() const { return m_roundTrip->toolTip(); }
QString StatusStrip::portText() const { return m_port->text(); }
QString StatusStrip::recordingText() const { return m_recording->text(); }

QSize StatusStrip::sizeHint() const {
    // The elided texts give way, so the strip asks for no more than the form's width.
    const QSize wanted = QWidget::sizeHint();
    return {std::min(wanted.width(), std::max(kFormWidth, minimumSizeHint().width())), kHeight};
}
