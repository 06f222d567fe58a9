// Where the program's windows appear: centred as the user sees them, their
// frames included.
#pragma once

#include <QRect>
#include <functional>

class QWidget;

namespace velmora {

// Centres `window`'s frame on `area()` each time the window is shown: at
// once by the frame the window system reports (Windows knows it before the
// window shows; an X window manager adds it only after), and again when the
// window is first exposed after being shown, by the frame it got.
//   centreWhenShown(&about, [&] { return mainWindow.frameGeometry(); })
void centreWhenShown(QWidget* window, std::function<QRect()> area);

}  // namespace velmora
