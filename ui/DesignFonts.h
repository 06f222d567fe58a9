// The windows' design fonts, each followed by faces of the same metrics
// for systems that lack it, so that the captions fit their design sizes.
#pragma once

#include <QFont>
#include <functional>

class QWidget;

namespace velmora {

enum class FontFace { msSansSerif, courier, courierNew };

QFont designFont(FontFace face, int pixelSize);

// The width `control` needs to show its caption whole: for a check box or
// radio button its mark and the gap before the text, for a push button its
// margins, for anything else its size hint.
int captionWidth(const QWidget* control);

// Makes `window`'s font a pixel smaller at a time, down to 6 pixels, until
// `fits` holds. The captions have fixed design widths that the design faces
// and their stand-ins fill as meant; any other face (DejaVu, the one font of
// a bare system, is wider) shrinks until the widest caption fits its place.
// With a design face nothing changes.
void shrinkUntilFits(QWidget* window, const std::function<bool()>& fits);

}  // namespace velmora
