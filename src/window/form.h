#pragma once
#include "common/channel_boxes.h"

class QLineEdit;
class QWidget;
namespace Ui {
class MainWindow;
}

// Builds the form into `window` and applies what the Designer file cannot hold:
// Text11's fractional point size and font fallbacks, the lamp colours, the icon, the focus.
void setupForm(Ui::MainWindow& ui, QWidget* window);
