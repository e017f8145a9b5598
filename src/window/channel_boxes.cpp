/*
 * Maps a channel index to the generated form's line edit through a fixed table of member pointers,
 * so callers can loop over the fourteen channel boxes by number.
 */
#include "window/channel_boxes.h"

#include "ui_main_window.h"

#include <array>

QLineEdit* channelBox(const Ui::MainWindow& ui, int index) {
    static constexpr std::array<QLineEdit * Ui::MainWindow::*, 14> boxes = {
        &Ui::MainWindow::Text1_0,  &Ui::MainWindow::Text1_1,  &Ui::MainWindow::Text1_2,
        &Ui::MainWindow::Text1_3,  &Ui::MainWindow::Text1_4,  &Ui::MainWindow::Text1_5,
        &Ui::MainWindow::Text1_6,  &Ui::MainWindow::Text1_7,  &Ui::MainWindow::Text1_8,
        &Ui::MainWindow::Text1_9,  &Ui::MainWindow::Text1_10, &Ui::MainWindow::Text1_11,
        &Ui::MainWindow::Text1_12, &Ui::MainWindow::Text1_13,
    };
    // Any index outside 0..13, such as -1 or 14, gives nullptr instead of reading past the table.
    if (index < 0 || index >= static_cast<int>(boxes.size())) return nullptr;
    return ui.*boxes[static_cast<std::size_t>(index)];
}
