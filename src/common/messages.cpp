#include "common/messages.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QScreen>
#include <QStringList>
#include <QWidget>
#include <algorithm>

namespace {

// A message box wider than half the screen (500 px at most) wraps its text wherever the line is
// full, and Chinese may be broken between any two characters ("数据未发" / "送！"). Lines that
// leave room for the box's margins and icon, broken between phrases, are shown as they are.
int lineWidth(const QWidget* parent) {
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const int screenWidth = screen ? screen->availableGeometry().width() : 1024;
    constexpr int kMarginsAndIcon = 100;
    return std::min(screenWidth / 2, 500) - kMarginsAndIcon;
}

// The text in phrases: each ends after a Chinese stop, comma or colon, or before an opening
// bracket; a line break ends one too and stays.
QStringList phrases(const QString& text) {
    static const QString kEnds = QStringLiteral("，。；：！？、");
    QStringList parts;
    QString current;
    for (const QChar c : text) {
        if ((c == QChar(0xFF08) || c == QLatin1Char('(')) && !current.isEmpty()) {
            parts << current;
            current.clear();
        }
        current += c;
        if (kEnds.contains(c) || c == QLatin1Char('\n')) {
            parts << current;
            current.clear();
        }
    }
    if (!current.isEmpty()) parts << current;
    return parts;
}

}  // namespace

QString phraseLines(const QString& text, const QFontMetrics& metrics, int width) {
    QString out;
    QString line;
    for (const QString& phrase : phrases(text)) {
        if (!line.isEmpty() && metrics.horizontalAdvance(line + phrase) > width) {
            out += line + QLatin1Char('\n');
            line.clear();
        }
        line += phrase;
        if (line.endsWith(QLatin1Char('\n'))) {
            out += line;
            line.clear();
        }
    }
    return out + line;
}

void Messages::show(const QString& text, const QString& title, Icon icon) {
    if (m_open.contains(text)) return;
    m_open.insert(text);
    present(text, title, icon);
}

void Messages::dismiss(const QString& text) {
    if (!m_open.contains(text)) return;
    withdraw(text);
    closed(text);
}

void QtMessages::present(const QString& text, const QString& title, Icon icon) {
    auto* box = new QMessageBox(icon == Icon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
                                title, QString(), QMessageBox::Ok, m_parent);
    box->setText(phraseLines(text, QFontMetrics(box->font()), lineWidth(m_parent)));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setProperty("messageText", text);
    // Modal for the main window only: the traffic and chart windows stay usable beside it.
    box->setWindowModality(m_parent ? Qt::WindowModal : Qt::ApplicationModal);
    QObject::connect(box, &QDialog::finished, box, [this, text] { closed(text); });
    // Shown from the event loop, after the handler that decided on it has returned, and
    // without exec(): a nested loop would freeze the timer whose handler opened the box.
    QMetaObject::invokeMethod(box, &QWidget::show, Qt::QueuedConnection);
}

void QtMessages::withdraw(const QString& text) {
    if (!m_parent) return;
    for (auto* box : m_parent->findChildren<QMessageBox*>()) {
        if (box->property("messageText").toString() != text) continue;
        // Its finished() would report the close a second time.
        QObject::disconnect(box, &QDialog::finished, nullptr, nullptr);
        box->close();
    }
}
