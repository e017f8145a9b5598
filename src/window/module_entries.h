#pragma once
#include <QObject>
#include <QString>

namespace Ui { class MainWindow; }

// The module's station (Text11) and baud (Combo3), which the technician edits as a pair
// before writing them. Read answers fill both, except while the technician is at it: the
// window's focus is on either entry or on the button that writes them, and either was changed
// by hand since the program last filled them. Leaving the pair hands both back to the answers.
class ModuleEntries : public QObject {
public:
    explicit ModuleEntries(Ui::MainWindow& ui) : m_ui(ui) {}
    // Once the form is built.
    void watch();

    bool beingEdited() const;
    // The program's own fills; each ends a by-hand change.
    void setStation(const QString& text);
    void setBaud(const QString& text);

private:
    Ui::MainWindow& m_ui;
    // Set on keystrokes and list picks only: QLineEdit's own modified flag is cleared by the
    // list's inline completion, so typing "19200" would not count as typed.
    bool m_changedByHand = false;
};
