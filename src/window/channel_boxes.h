#pragma once

class QLineEdit;
namespace Ui {
class MainWindow;
}

// The channel value box Text1_<index> for index 0..13, nullptr outside that range.
QLineEdit* channelBox(const Ui::MainWindow& ui, int index);
