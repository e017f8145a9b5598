#pragma once

class QLineEdit;
class QWidget;
namespace Ui {
class MainWindow;
}

// Builds the form into `window` and applies what the Designer file cannot hold:
// Text11's fractional point size and font fallbacks, the lamp colours, the icon, the focus.
void setupForm(Ui::MainWindow& ui, QWidget* window);

// The channel value box Text1_<index> for index 0..13, nullptr outside that range.
QLineEdit* channelBox(const Ui::MainWindow& ui, int index);
