#include "window/form.h"

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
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
    window->setWindowIcon(windowIcon());
    // Before show this records Combo1 as the window's focus child; activation then focuses it.
    ui.Combo1->setFocus();
}

