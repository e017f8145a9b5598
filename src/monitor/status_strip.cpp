#include "monitor/status_strip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

// A text that gives way instead of widening the strip: whole when it fits, else its short
// form (what matters at a glance), else elided in the middle; the tooltip has it whole.
class ElidedText : public QWidget {
public:
    explicit ElidedText(int minimumChars) : m_minimumChars(minimumChars) {
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    void setText(const QString& text, const QString& shortText) {
        if (text == m_text && shortText == m_short) return;
        m_text = text;
        m_short = shortText;
        setToolTip(text);
        updateGeometry();
        update();
    }
    QString text() const { return m_text; }
    QString shownText() const {
        const QFontMetrics metrics = fontMetrics();
        if (metrics.horizontalAdvance(m_text) <= width()) return m_text;
        const QString& fallback = m_short.isEmpty() ? m_text : m_short;
        return metrics.elidedText(fallback, Qt::ElideMiddle, width());
    }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_text) + 2, fontMetrics().height()};
    }
    QSize minimumSizeHint() const override {
        // Measured, not counted: a Chinese character is about twice an average Latin one.
        const QString least = m_short.isEmpty() ? m_text.left(m_minimumChars) : m_short;
        return {fontMetrics().horizontalAdvance(least) + 2, fontMetrics().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }

private:
    QString m_text;
    QString m_short;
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

void StatusStrip::setPortText(const QString& text, const QString& shortText) {
    m_port->setText(text, shortText);
}

void StatusStrip::setRecordingText(const QString& text, const QString& shortText) {
    m_recording->setText(text, shortText);
    m_recording->setVisible(!text.isEmpty());
}

void StatusStrip::setRecordButtonText(const QString& text) { m_recordButton->setText(text); }

QString StatusStrip::countersText() const { return m_countersButton->text(); }
QString StatusStrip::roundTripText() const { return m_roundTrip->text(); }
QString StatusStrip::roundTripToolTip() const { return m_roundTrip->toolTip(); }
QString StatusStrip::portText() const { return m_port->text(); }
QString StatusStrip::recordingText() const { return m_recording->text(); }
QString StatusStrip::portShown() const { return m_port->shownText(); }
QString StatusStrip::recordingShown() const { return m_recording->shownText(); }

QSize StatusStrip::sizeHint() const {
    // The elided texts give way, so the strip asks for no more than the form's width.
    const QSize wanted = QWidget::sizeHint();
    return {std::min(wanted.width(), std::max(kFormWidth, minimumSizeHint().width())), kHeight};
}
