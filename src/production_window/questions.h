#pragma once
// Questions with a few answers, behind a seam so tests can answer them. Like the message boxes,
// a question never runs a nested event loop: the line goes on being served while the technician
// reads it, and the answer comes back by callback.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

class QMessageBox;
class QWidget;

class Questions {
public:
    virtual ~Questions() = default;
    // Asks `text` with `answers` as its buttons, in order; `answered` gets the index of the one
    // chosen, once. The last answer is the safe one: what Esc, Enter or closing the box gives (a
    // barcode scanner's Enter must not choose for the technician). One question at a time: a
    // new one takes the place of one still open, which is then never answered.
    virtual void ask(const QString& title, const QString& text, const QStringList& answers,
                     std::function<void(int)> answered) = 0;
    // Takes the open question away unanswered: what it asked about has ended.
    virtual void withdraw() = 0;
};

class QtQuestions final : public Questions {
public:
    explicit QtQuestions(QWidget* parent = nullptr) : m_parent(parent) {}
    void setParent(QWidget* parent) { m_parent = parent; }

    void ask(const QString& title, const QString& text, const QStringList& answers,
             std::function<void(int)> answered) override;
    void withdraw() override;

private:
    QWidget* m_parent;
    QPointer<QMessageBox> m_box;
};
