#pragma once

#include <QColor>
#include <QWidget>

// A filled circle with a settable fill and border: the port and activity lamps.
class Lamp : public QWidget {
    Q_OBJECT

public:
    explicit Lamp(QWidget* parent = nullptr);

    void setFill(const QColor& colour);
    QColor fill() const { return m_fill; }

    void setBorder(const QColor& colour);
    // The palette's text colour until a border is set, so the default follows the style.
    QColor border() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill{255, 0, 0};
    QColor m_border;  // invalid: use the palette
};
