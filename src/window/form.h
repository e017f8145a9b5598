#pragma once
#include "window/channel_boxes.h"

class QLineEdit;
class QWidget;
namespace Ui {
class MainWindow;
}

// Builds the form into `window` and applies what the Designer file cannot hold: the lamp
// colours, the icon, the tab order and the first focus, Enter pressing a focused button.
void setupForm(Ui::MainWindow& ui, QWidget* window);
