#include "monitor/status_strip.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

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
    QSize minimumSizeHint() const override { return {leastWidth(m_giveWay), fontMetrics().height()}; }
    // Gives way further, to a stub, when the counters need the room; the tooltip has it whole.
    void setGiveWay(bool giveWay) {
        if (giveWay == m_giveWay) return;
        m_giveWay = giveWay;
        updateGeometry();
    }
    // The least width short of a stub.
    int shortWidth() const { return leastWidth(false); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shownText());
    }

private:
    int leastWidth(bool stub) const {
        // Measured, not counted: a Chinese character is about twice an average Latin one.
        const QString least = m_short.isEmpty() ? m_text.left(m_minimumChars) : m_short;
        const QString shown = stub ? least.left(kStubChars) + QStringLiteral("…") : least;
        return fontMetrics().horizontalAdvance(shown) + 2;
    }

    static constexpr int kStubChars = 3;
    QString m_text;
    QString m_short;
    int m_minimumChars;
    bool m_giveWay = false;
};

// The counters, as a button that resets them. A count is never cut: the button takes the
// width of its whole text when the strip has room for it once the elided texts beside have
// given way, and otherwise the same counts under one-character labels (the tooltip has them
// whole).
class CountersButton : public QToolButton {
public:
    void setTexts(const QString& text, const QString& shortText) {
        m_text = text;
        m_short = shortText;
        setToolTip(QStringLiteral("%1\n点击清零").arg(text));
    }
    QString fullText() const { return m_text; }
    QSize sizeHint() const override { return {widthFor(text()), QToolButton::sizeHint().height()}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool wholeFits(int available) const { return widthFor(m_text) <= available; }
    bool shortFits(int available) const { return widthFor(m_short) <= available; }
    // Shows the whole text if `available` pixels hold it, else the short one.
    void fitInto(int available) {
        const QString& shown = widthFor(m_text) <= available ? m_text : m_short;
        if (shown != text()) setText(shown);
        if (width() != widthFor(shown) || minimumWidth() != widthFor(shown)) setFixedWidth(widthFor(shown));
    }

private:
    int widthFor(const QString& text) const {
        return fontMetrics().horizontalAdvance(text) + kPadding;
    }

    static constexpr int kPadding = 12;  // the button's frame and margins
    QString m_text;
    QString m_short;
};

namespace {

QToolButton* addStripButton(QHBoxLayout* row, const QString& text, const char* name) {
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
      m_echo(new QLabel(QStringLiteral("回显"))),
      m_late(new QLabel),
      m_port(new ElidedText(8)),
      m_recording(new ElidedText(12)) {
    setFixedHeight(kHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 1, 4, 1);
    row->setSpacing(6);

    m_countersButton = new CountersButton;
    m_countersButton->setObjectName(QStringLiteral("countersButton"));
    m_countersButton->setFocusPolicy(Qt::NoFocus);
    m_countersButton->setAutoRaise(true);
    row->addWidget(m_countersButton);
    m_echo->setObjectName(QStringLiteral("echoLabel"));
    m_echo->setToolTip(QStringLiteral("串口适配器回显发出的请求，回显的字节不算作应答"));
    m_echo->setVisible(false);
    row->addWidget(m_echo);
    // Said once, where it stays: each late answer is in the traffic record with its delay.
    m_late->setObjectName(QStringLiteral("lateLabel"));
    m_late->setToolTip(QStringLiteral("模块的应答晚于等待时间才到：已记入通信记录，不当作下一次请求的应答"));
    m_late->setVisible(false);
    row->addWidget(m_late);
    m_roundTrip->setObjectName(QStringLiteral("roundTripLabel"));
    row->addWidget(m_roundTrip);
    m_port->setObjectName(QStringLiteral("portText"));
    row->addWidget(m_port, 1);
    m_recording->setObjectName(QStringLiteral("recordingText"));
    row->addWidget(m_recording);
    auto* traffic = addStripButton(row, QStringLiteral("通信记录"), "trafficButton");
    auto* chart = addStripButton(row, QStringLiteral("通道曲线"), "chartButton");
    m_recordButton = addStripButton(row, QStringLiteral("记录数据…"), "recordButton");
    auto* bus = addStripButton(row, QStringLiteral("总线"), "busButton");
    bus->setToolTip(QStringLiteral("扫描打开的串口上的全部模块，轮流读取它们的通道"));
    // Two characters: the row is as wide as the form, and the counters come first.
    auto* production = addStripButton(row, QStringLiteral("生产"), "productionButton");
    production->setToolTip(QStringLiteral("生产测试：逐个调试模块，判定每个通道，保存报告和记录"));

    const auto resetCounters = [this] {
        m_counters.reset();
        refreshNow();
    };
    connect(m_countersButton, &QToolButton::clicked, this, resetCounters);
    connect(traffic, &QToolButton::clicked, this, &StatusStrip::trafficRequested);
    connect(chart, &QToolButton::clicked, this, &StatusStrip::chartRequested);
    connect(m_recordButton, &QToolButton::clicked, this, &StatusStrip::recordRequested);
    connect(production, &QToolButton::clicked, this, &StatusStrip::productionRequested);
    connect(bus, &QToolButton::clicked, this, &StatusStrip::busRequested);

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
    m_countersButton->setTexts(m_counters.text(), m_counters.shortText());
    m_echo->setVisible(m_counters.lineEchoes());
    const qint64 lateMs = m_counters.lastLateMs();
    m_late->setText(lateMs < 0 ? QString() : QStringLiteral("迟到 %1 s").arg(double(lateMs) / 1000.0, 0, 'f', 1));
    m_late->setVisible(lateMs >= 0);
    m_roundTrip->setText(m_counters.roundTripText());
    m_roundTrip->setToolTip(m_counters.roundTripToolTip());
    fitCounters();
}

void StatusStrip::setPortText(const QString& text, const QString& shortText) {
    m_port->setText(text, shortText);
    fitCounters();
}

void StatusStrip::setRecordingText(const QString& text, const QString& shortText) {
    m_recording->setText(text, shortText);
    m_recording->setVisible(!text.isEmpty());
    fitCounters();
}

void StatusStrip::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitCounters();
}

void StatusStrip::fitCounters() {
    // The room left when everything else in the row is at its least: the elided texts at their
    // short forms, or, when even the short counters need more, at a stub. The round trip gives
    // way before the counters are shortened (its tooltip and the traffic record keep the times).
    auto* row = layout();
    int fixed = 0;
    int spaces = 0;
    int shortTexts = 0;
    for (int i = 0; i < row->count(); ++i) {
        QWidget* w = row->itemAt(i)->widget();
        if (!w || w == m_countersButton || w == m_roundTrip || w->isHidden()) continue;
        ++spaces;
        if (w == m_port || w == m_recording)
            shortTexts += static_cast<ElidedText*>(w)->shortWidth();
        else
            fixed += std::max(w->minimumSizeHint().width(), w->minimumWidth());
    }
    const QMargins margins = row->contentsMargins();
    const int room = width() - margins.left() - margins.right() - spaces * row->spacing() - fixed;
    const int roundTrip = m_roundTrip->sizeHint().width() + row->spacing();
    const int beside = room - shortTexts;
    const bool showRoundTrip = m_countersButton->wholeFits(beside - roundTrip) ||
                               (!m_countersButton->wholeFits(beside) && m_countersButton->shortFits(beside - roundTrip));
    m_roundTrip->setVisible(showRoundTrip);
    const int left = showRoundTrip ? beside - roundTrip : beside;
    m_countersButton->fitInto(left);
    const bool giveWay = m_countersButton->width() > left;
    m_port->setGiveWay(giveWay);
    m_recording->setGiveWay(giveWay);
}

void StatusStrip::setRecordButtonText(const QString& text) { m_recordButton->setText(text); }

QString StatusStrip::lateShown() const { return m_late->isHidden() ? QString() : m_late->text(); }

QString StatusStrip::countersText() const { return m_countersButton->fullText(); }
QString StatusStrip::countersShown() const { return m_countersButton->text(); }
bool StatusStrip::echoShown() const { return !m_echo->isHidden(); }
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
