/*
 * Counts a polled entry as being typed in while the quiet timer runs, each edit restarts it, and
 * the window's focus is on one of those entries.
 */
#include "window/typing_watch.h"

#include "ui_main_window.h"

TypingWatch::TypingWatch(Ui::MainWindow& ui, std::unique_ptr<Timer> quiet)
    : m_ui(ui), m_quiet(std::move(quiet)) {
    // The timer stops itself on its first timeout, so isActive turns false once edits pause.
    connect(m_quiet.get(), &Timer::timeout, this, [this] { m_quiet->stop(); });
}

void TypingWatch::watch() {
    for (QLineEdit* entry : {m_ui.Text7, m_ui.Text9, m_ui.Text8, m_ui.Text4})
        connect(entry, &QLineEdit::textEdited, this, [this] { m_quiet->start(); });
}

bool TypingWatch::typing() const {
    if (!m_quiet->isActive()) return false;
    // The main window's focus, kept while another window is in front.
    const QWidget* focus = m_ui.Text7->window()->focusWidget();
    return focus == m_ui.Text7 || focus == m_ui.Text9 || focus == m_ui.Text8 || focus == m_ui.Text4;
}
