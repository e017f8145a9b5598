#include "window/form.h"

#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <array>

#include "common/platform.h"
#include "ui_main_window.h"
#include "window/caption_room_style.h"

namespace {

// Windows programs press a focused button with Enter as well as Space; a QPushButton outside
// a dialog takes Space only. Held down, Enter presses once, as Space does.
class EnterPressesButton final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<const QKeyEvent*>(event);
        if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
        if (key->modifiers() & ~Qt::KeypadModifier) return false;
        auto* button = qobject_cast<QPushButton*>(watched);
        if (!button || !button->isEnabled()) return false;
        if (!key->isAutoRepeat()) button->click();
        return true;
    }
};

// Tab runs through the entries in the order a technician fills them: the port, then a read or
// write (station, function, address, count, data and its buttons), automatic reading, and
// last the module's new station and baud. The boxes the program fills (sent and received hex,
// time-outs, channels) are left out of it; a click still selects their text to copy.
void orderTabs(Ui::MainWindow& ui) {
    const std::array<QWidget*, 17> chain = {
        ui.Combo1, ui.Combo2, ui.Command3, ui.Command4, ui.Command6, ui.Text7,   ui.Text9,   ui.Text8,  ui.Text4,
        ui.Text2,  ui.Command2, ui.Command1, ui.Text3, ui.Check1,   ui.Text11, ui.Combo3, ui.Command5};
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) QWidget::setTabOrder(chain[i], chain[i + 1]);
    for (QLineEdit* view : {ui.Text5, ui.Text6, ui.Text10}) view->setFocusPolicy(Qt::ClickFocus);
    for (int i = 0; i < 14; ++i) channelBox(ui, i)->setFocusPolicy(Qt::ClickFocus);
}

// 16 x 16 picture of a module with a lit lamp, painted here so no image file ships.
QIcon windowIcon() {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(QColor(0, 0, 128));
    painter.setBrush(QColor(0, 128, 128));
    painter.drawRect(1, 2, 13, 11);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 0));
    painter.drawRect(3, 4, 4, 2);
    painter.drawRect(3, 8, 4, 2);
    painter.setBrush(QColor(255, 0, 0));
    painter.drawEllipse(9, 5, 4, 4);
    return QIcon(pixmap);
}

// The port and baud lists are 57 px wide by design: a narrower drop-down arrow leaves their
// text the room that "19200" and "COM16" need.
class NarrowArrowStyle final : public QProxyStyle {
public:
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
        if (control != CC_ComboBox) return rect;
        const QRect arrow = QProxyStyle::subControlRect(control, option, SC_ComboBoxArrow, widget);
        const int spare = std::max(0, arrow.width() - kArrowWidth);
        if (sub == SC_ComboBoxArrow) rect.setLeft(rect.left() + spare);
        if (sub == SC_ComboBoxEditField) rect.setRight(rect.right() + spare);
        return rect;
    }

private:
    static constexpr int kArrowWidth = 12;
};

// Room for text in a list's edit field or in a label, less the 2 px a line edit keeps on
// each side.
int textRoom(QWidget* w) {
    if (auto* combo = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = true;
        option.frame = true;
        option.rect = QRect(QPoint(0, 0), combo->size());
        return combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo).width() - 4;
    }
    return w->width();
}

// Shrinks the font, half a point at a time, until the widest text the program puts there fits.
void fitFont(QWidget* w, const QStringList& widest) {
    QFont font = w->font();
    const auto fits = [&] {
        const QFontMetrics metrics(font);
        for (const QString& text : widest)
            if (metrics.horizontalAdvance(text) > textRoom(w)) return false;
        return true;
    };
    while (!fits() && font.pointSizeF() > 6.5) font.setPointSizeF(font.pointSizeF() - 0.5);
    w->setFont(font);
}

}  // namespace

void setupForm(Ui::MainWindow& ui, QWidget* window) {
    ui.setupUi(window);
    // Text11 keeps the form's font: in its 49 px a 14.25 pt serif clipped what was typed ("中文"
    // showed as "中").
    ui.Shape1->setFill(QColor(255, 0, 0));
    ui.Shape3->setFill(QColor(255, 128, 255));
    ui.Shape3->setBorder(QColor(255, 255, 255));
    // These four-character captions stand in boxes one line and a half high and wrap onto two
    // lines of two; Linux CJK fonts have taller lines than SimSun, so the two lines are set
    // closer together to stay readable inside the box.
    for (QLabel* label : {ui.Label21, ui.Label12, ui.Label18}) {
        const QString caption = label->text();
        label->setToolTip(caption);
        label->setTextFormat(Qt::RichText);
        label->setText(QStringLiteral("<div style=\"font-size:10px; line-height:85%\">%1<br>%2</div>")
                           .arg(caption.left(2), caption.mid(2)));
    }
    // Owned by the window, which outlives its lists.
    auto* narrowArrow = new NarrowArrowStyle;
    narrowArrow->setParent(window);
    for (QComboBox* list : {ui.Combo1, ui.Combo2, ui.Combo3}) list->setStyle(narrowArrow);
    // The group boxes' captions whole under Wine; elsewhere the boxes keep the style as drawn.
    if (const int drop = CaptionRoomStyle::dropFor(window->fontMetrics().height(), platform::underWine()); drop > 0) {
        auto* captionRoom = new CaptionRoomStyle(drop);
        captionRoom->setParent(window);
        for (QGroupBox* box : window->findChildren<QGroupBox*>()) box->setStyle(captionRoom);
    }
    const QStringList bauds{"4800", "9600", "19200", "38400", "57600"};
    fitFont(ui.Combo1, {"COM16"});
    fitFont(ui.Combo2, bauds);
    fitFont(ui.Combo3, bauds);
    fitFont(ui.Label8, {"COM16 19200"});
    orderTabs(ui);
    auto* enterPresses = new EnterPressesButton(window);
    for (QPushButton* button : window->findChildren<QPushButton*>()) button->installEventFilter(enterPresses);
    window->setWindowIcon(windowIcon());
    // Before show this records Combo1 as the window's focus child; activation then focuses it.
    ui.Combo1->setFocus();
}

