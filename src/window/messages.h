#pragma once
// Modal message boxes with one OK button, behind a seam so tests can record them. A real box
// runs a nested event loop: timers and serial events keep coming while it is open.
#include <QString>

class QWidget;

class Messages {
public:
    enum class Icon { None, Information };
    virtual ~Messages() = default;
    virtual void show(const QString& text, const QString& title, Icon icon) = 0;
};

class QtMessages final : public Messages {
public:
    explicit QtMessages(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }
    void show(const QString& text, const QString& title, Icon icon) override;

private:
    QWidget* m_parent;
};
