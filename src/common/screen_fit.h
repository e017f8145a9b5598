#pragma once
// Windows open within the screen they open on. At 150 % a 1280 × 800 screen leaves the tool
// 853 × 533 of its own pixels, less the task bar: a window sized for a larger screen opens
// with its buttons and its edge off the screen, where a technician cannot reach them.
//
// fitted() and keptWithin() are the rule, on plain values; openWithin() applies it to a
// window before it is shown and once more when it is, with the frame the window system gave it.
#include <QElapsedTimer>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <algorithm>

namespace screen_fit {

// The frame a window system puts round a window (title bar and borders), as far as it is known
// before the window is shown: Windows 10's at 150 %, in the tool's pixels. Corrected once shown.
inline constexpr int kFrameWidth = 16;
inline constexpr int kFrameHeight = 40;

// The size to open at: what the window would like, within `room`, but never below `least`
// (a window cannot be made smaller than its contents' least size; those scroll or shrink).
inline QSize fitted(QSize wanted, QSize room, QSize least = {}) {
    return {std::max(std::min(wanted.width(), room.width()), least.width()),
            std::max(std::min(wanted.height(), room.height()), least.height())};
}

// Where a frame of this size and place goes so that it lies within `available`: moved in, not
// resized. A frame wider or higher than the screen keeps its left or top edge (its title bar
// and its first controls) on the screen.
inline QPoint keptWithin(QRect available, QRect frame) {
    const int x =
        std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width()));
    const int y =
        std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height()));
    return {x, y};
}

inline QRect availableFor(const QWidget* window) {
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// Once shown, the window's real frame is known: the window is moved (and, when still too large,
// made smaller) so that the frame lies within the screen.
class KeepOnScreen final : public QObject {
public:
    static inline const QString kName = QStringLiteral("keepOnScreen");

    // `least`: the size below which the window is not made, whatever the screen.
    KeepOnScreen(QWidget* window, QSize least) : QObject(window), m_window(window), m_least(least) {
        setObjectName(kName);
        window->installEventFilter(this);
    }

    void fit() {
        if (!m_window) return;
        const QRect available = availableFor(m_window);
        if (available.isEmpty()) return;
        QRect frame = m_window->frameGeometry();
        if (available.contains(frame)) return;
        const QSize frameExtra = frame.size() - m_window->size();
        const QSize size = fitted(m_window->size(), available.size() - frameExtra,
                                  m_least.expandedTo(m_window->minimumSize()));
        if (size != m_window->size()) m_window->resize(size);
        frame.setSize(size + frameExtra);
        m_window->move(keptWithin(available, frame));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window) return false;
        // After the window system has placed the window and framed it: on some (X11 window
        // managers) that comes as a move or resize shortly after the show.
        if (event->type() == QEvent::Show) m_sinceShown.start();
        const bool placing = event->type() == QEvent::Show ||
                             ((event->type() == QEvent::Move || event->type() == QEvent::Resize) &&
                              m_sinceShown.isValid() && !m_sinceShown.hasExpired(kPlacingMs));
        if (placing) QTimer::singleShot(0, this, &KeepOnScreen::fit);
        return false;
    }

private:
    // How long after showing the window system may still be placing the window; a move later
    // is the technician's.
    static constexpr int kPlacingMs = 1000;

    QPointer<QWidget> m_window;
    QSize m_least;
    QElapsedTimer m_sinceShown;
};

// Sizes a top-level window to `wanted`, or less where the screen has less room (never below
// `least`, nor below what its layout needs), and keeps it on the screen whenever it is shown.
inline void openWithin(QWidget* window, QSize wanted, QSize least = {}) {
    least = least.expandedTo(window->minimumSizeHint()).expandedTo(window->minimumSize());
    const QRect available = availableFor(window);
    if (!available.isEmpty())
        wanted = fitted(wanted, available.size() - QSize(kFrameWidth, kFrameHeight), least);
    window->resize(wanted);
    if (!window->findChild<QObject*>(KeepOnScreen::kName, Qt::FindDirectChildrenOnly))
        new KeepOnScreen(window, least);
}

}  // namespace screen_fit
