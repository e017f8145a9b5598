#pragma once
#include "common/messages.h"

#include <QList>
#include <QStringList>

// Records every message box instead of showing it. Like a real box, a recorded one stays open
// until the test closes it, and timers and received bytes keep being handled meanwhile.
class MessageRecorder final : public Messages {
public:
    struct Shown {
        QString text;
        QString title;
        Icon icon;
    };

    QStringList texts() const {
        QStringList list;
        for (const auto& s : shown) list << s.text;
        return list;
    }
    QStringList openTexts() const { return m_openTexts; }
    // The technician presses OK.
    void close(const QString& text) {
        if (m_openTexts.removeOne(text)) closed(text);
    }
    void closeAll() {
        for (const QString& text : m_openTexts) closed(text);
        m_openTexts.clear();
    }
    void clear() {
        closeAll();
        shown.clear();
    }

    QList<Shown> shown;
    // A technician who presses OK at once: every message is recorded, none stays open.
    bool closeAtOnce = false;

protected:
    void present(const QString& text, const QString& title, Icon icon) override {
        shown.append({text, title, icon});
        if (closeAtOnce) return closed(text);
        m_openTexts.append(text);
    }

    void withdraw(const QString& text) override { m_openTexts.removeOne(text); }

private:
    QStringList m_openTexts;
};
