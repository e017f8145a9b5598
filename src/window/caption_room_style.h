#pragma once
// Room above the group boxes' captions (第一通道…). Under Wine the captions' characters are drawn
// a few pixels higher than the font's measures say, and a caption sits at the very top of its
// box, so their tops were cut off; the entries' and labels' texts have room above them and
// showed whole. This style moves the caption, and the frame line through it, down by `drop`
// pixels; the boxes' contents keep their places.
#include <QProxyStyle>

class CaptionRoomStyle final : public QProxyStyle {
public:
    // `base`: the style to draw with (the application's when null).
    explicit CaptionRoomStyle(int drop, QStyle* base = nullptr) : QProxyStyle(base), m_drop(drop) {}

    // What the captions need where the tool runs: a quarter of a line under Wine, nothing
    // elsewhere (Windows and Linux draw them whole).
    static int dropFor(int lineHeight, bool underWine) {
        return underWine ? (lineHeight + 3) / 4 : 0;
    }

    int drop() const { return m_drop; }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget) const override {
        QRect rect = QProxyStyle::subControlRect(control, option, sub, widget);
        if (control != CC_GroupBox) return rect;
        switch (sub) {
            case SC_GroupBoxLabel:
            case SC_GroupBoxCheckBox:
                rect.translate(0, m_drop);
                break;
            case SC_GroupBoxFrame:
                rect.setTop(rect.top() + m_drop);
                break;
            default:
                break;
        }
        return rect;
    }

private:
    int m_drop;
};
