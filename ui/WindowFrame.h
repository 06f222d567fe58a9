// What a window asks of the window manager's frame beyond the toolkit's
// hints.
#pragma once

class QWidget;

namespace velmora {

// Asks for a frame with only a close box, for a small window that cannot
// be minimised or maximised on its own (About, the error box); call before
// the window is first shown. The toolkit's hints already say so, and
// Windows and most X window managers follow them; Openbox takes no box away
// for them and gives every dialog a minimise box, and so only there the
// window is also a toolbar to the window manager, the one kind it frames
// with a close box alone, a dialog still to everyone else.
void closeBoxOnly(QWidget* window);

}  // namespace velmora
