#pragma once
// Tells whether the technician is typing in an entry that polling reads. Clearing 读写地址 to
// type a new one passes through blank and half-typed values; a poll in that moment must not
// stop automatic reading nor send what is half typed.
#include "common/timers.h"

#include <QObject>
#include <memory>

namespace Ui {
class MainWindow;
}

class TypingWatch : public QObject {
public:
    // How long after the last key press the entry still counts as being typed in.
    static constexpr int kTypingMs = 1000;

    TypingWatch(Ui::MainWindow& ui, std::unique_ptr<Timer> quiet);
    // Once the form is built.
    void watch();
    // The focus is in a polled entry and it was edited within the last second.
    bool typing() const;

private:
    Ui::MainWindow& m_ui;
    std::unique_ptr<Timer> m_quiet;  // runs from an edit until kTypingMs of no edits
};
