#pragma once
#include "window/messages.h"

#include <QList>
#include <QStringList>
#include <functional>

// Records every message box instead of showing it. `whileOpen` runs while a box "is open",
// standing in for the nested event loop of a real modal box.
class MessageRecorder final : public Messages {
public:
    struct Shown {
        QString text;
        QString title;
        Icon icon;
    };

    void show(const QString& text, const QString& title, Icon icon) override {
        shown.append({text, title, icon});
        if (whileOpen && !m_open) {
            m_open = true;
            whileOpen();
            m_open = false;
        }
    }
    QStringList texts() const {
        QStringList list;
        for (const auto& s : shown) list << s.text;
        return list;
    }
    void clear() { shown.clear(); }

    QList<Shown> shown;
    std::function<void()> whileOpen;

private:
    bool m_open = false;
};
