/*
 * An event filter owned by the window centres it at each show the program makes, then arms one
 * more centring for the native window's first exposure, when the frame margins may have changed.
 */
#include "Placement.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

namespace velmora {
namespace {

void centre(QWidget* window, const QRect& area) {
    const QWindow* handle = window->windowHandle();
    const QMargins frame = handle ? handle->frameMargins() : QMargins();
    const QSize outer = window->size().grownBy(frame);
    // A 492-wide window with 4-pixel borders in an area 1000 wide from x = 100 lands at 100 +
    // (1000 - 500) / 2 = 350.
    const QPoint corner = area.topLeft() + QPoint((area.width() - outer.width()) / 2,
                                                  (area.height() - outer.height()) / 2);
    // A window's position is its frame's.
    window->move(corner);
}

class Centring : public QObject {
public:
    Centring(QWidget* window, std::function<QRect()> area)
        : QObject(window), window_(window), area_(std::move(area)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show && !event->spontaneous()) {
            // Shown by the program, not restored by the window system.
            centre(window_, area_());
            if (QWindow* handle = window_->windowHandle()) {
                // Repeated shows don't stack filters: Qt moves one already installed.
                handle->installEventFilter(this);
                waitingForFrame_ = true;
            }
        } else if (waitingForFrame_ && watched == window_->windowHandle() &&
                   event->type() == QEvent::Expose && window_->windowHandle()->isExposed()) {
            // Disarmed so that later exposures don't pull back a window the user has moved.
            waitingForFrame_ = false;
            centre(window_, area_());
        }
        return false;
    }

private:
    QWidget* window_;
    std::function<QRect()> area_;
    bool waitingForFrame_ = false;
};

}  // namespace

void centreWhenShown(QWidget* window, std::function<QRect()> area) {
    // The window deletes it as its child; whatever `area` captures must stay valid for later
    // shows.
    new Centring(window, std::move(area));
}

}  // namespace velmora
