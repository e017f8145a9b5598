/*
 * Paints the lamp as an antialiased circle with a one-pixel border. The setters repaint only when
 * the colour really changes, and border() falls back to the palette's text colour until one is
 * set.
 */
#include "common/lamp.h"

#include <QPainter>
#include <QPalette>
#include <algorithm>

Lamp::Lamp(QWidget* parent) : QWidget(parent) { setFocusPolicy(Qt::NoFocus); }

void Lamp::setFill(const QColor& colour) {
    if (colour == m_fill) return;
    m_fill = colour;
    update();
}

void Lamp::setBorder(const QColor& colour) {
    if (colour == m_border) return;
    m_border = colour;
    update();
}

QColor Lamp::border() const {
    return m_border.isValid() ? m_border : palette().color(QPalette::WindowText);
}

void Lamp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border(), 1));
    painter.setBrush(m_fill);
    // A circle, not an ellipse: the diameter is the shorter side, centred in a wider box.
    const qreal diameter = std::min(width(), height()) - 1;
    const QRectF circle((width() - diameter) / 2.0, (height() - diameter) / 2.0, diameter,
                        diameter);
    painter.drawEllipse(circle);
}
