#include "window/module_entries.h"

#include "ui_main_window.h"

void ModuleEntries::watch() {
    const auto byHand = [this] { m_changedByHand = true; };
    connect(m_ui.Text11, &QLineEdit::textEdited, this, byHand);
    connect(m_ui.Combo3->lineEdit(), &QLineEdit::textEdited, this, byHand);
    connect(m_ui.Combo3, &QComboBox::activated, this, byHand);
}

bool ModuleEntries::beingEdited() const {
    if (!m_changedByHand) return false;
    // The main window's focus, kept while a message box or another window is in front.
    const QWidget* focus = m_ui.Text11->window()->focusWidget();
    return focus == m_ui.Text11 || focus == m_ui.Combo3 || focus == m_ui.Combo3->lineEdit() ||
           focus == m_ui.Command5;
}

void ModuleEntries::setStation(const QString& text) {
    m_changedByHand = false;
    // Told after every answer, mostly what it shows already.
    if (m_ui.Text11->text() != text) m_ui.Text11->setText(text);
}

void ModuleEntries::setBaud(const QString& text) {
    m_changedByHand = false;
    if (m_ui.Combo3->currentText() != text) m_ui.Combo3->setEditText(text);
}
