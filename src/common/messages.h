#pragma once
// Modal message boxes with one OK button, behind a seam so tests can record them.
// A box never runs a nested event loop inside the handler that asked for it: the line keeps
// being served while the technician reads it. A box whose text is already open is not opened
// a second time, so a noisy line cannot stack boxes.
#include <QSet>
#include <QString>

class QFontMetrics;
class QWidget;

// The text with line breaks between its phrases (after "，", "。", "！"…, before "（") so no line
// is wider than `width` where a phrase allows: a box shows "数据未发送！" whole, never cut.
QString phraseLines(const QString& text, const QFontMetrics& metrics, int width);

class Messages {
public:
    enum class Icon { None, Information };
    virtual ~Messages() = default;

    void show(const QString& text, const QString& title, Icon icon);
    // Closes an open box whose news is no longer true (the lost line is back), as if the
    // technician had pressed OK. Nothing happens when no such box is open.
    void dismiss(const QString& text);
    bool isOpen(const QString& text) const { return m_open.contains(text); }
    int openCount() const { return static_cast<int>(m_open.size()); }

protected:
    // Puts the box on screen; the implementation calls closed() once the technician closes it.
    virtual void present(const QString& text, const QString& title, Icon icon) = 0;
    // Takes the box off the screen; closed() is called by dismiss() itself.
    virtual void withdraw(const QString& text) = 0;
    void closed(const QString& text) { m_open.remove(text); }

private:
    QSet<QString> m_open;
};

class QtMessages final : public Messages {
public:
    explicit QtMessages(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }

protected:
    void present(const QString& text, const QString& title, Icon icon) override;
    void withdraw(const QString& text) override;

private:
    QWidget* m_parent;
};
