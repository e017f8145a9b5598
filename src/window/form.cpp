#include "window/form.h"

#include <QComboBox>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleOptionComboBox>
#include <array>

#include "ui_main_window.h"

namespace {

// Text11 shows the station address in SimSun 14.25 pt; CJK fonts stand in where SimSun is absent.
QFont stationFont() {
    QFont font;
    font.setFamilies({"SimSun", "Noto Serif CJK SC", "Noto Sans CJK SC", "WenQuanYi Micro Hei"});
    font.setPointSizeF(14.25);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    return font;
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
    ui.Text11->setFont(stationFont());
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
    const QStringList bauds{"4800", "9600", "19200", "38400", "57600"};
    fitFont(ui.Combo1, {"COM16"});
    fitFont(ui.Combo2, bauds);
    fitFont(ui.Combo3, bauds);
    fitFont(ui.Label8, {"COM16 19200"});
    window->setWindowIcon(windowIcon());
    // Before show this records Combo1 as the window's focus child; activation then focuses it.
    ui.Combo1->setFocus();
}

