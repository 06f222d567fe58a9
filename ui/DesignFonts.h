// The windows' design fonts, each followed by faces of the same metrics
// for systems that lack it, so that the captions fit their design sizes.
#pragma once

#include <QFont>

namespace velmora {

enum class FontFace { msSansSerif, courier, courierNew };

QFont designFont(FontFace face, int pixelSize);

}  // namespace velmora
