#include "DesignFonts.h"

#include <QStringList>

namespace velmora {

QFont designFont(FontFace face, int pixelSize) {
    QFont font;
    switch (face) {
        case FontFace::msSansSerif:
            font.setFamilies(QStringList{QStringLiteral("MS Sans Serif"),
                                         QStringLiteral("Microsoft Sans Serif"),
                                         QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                                         QStringLiteral("Nimbus Sans")});
            font.setStyleHint(QFont::SansSerif);
            break;
        case FontFace::courier:
        case FontFace::courierNew:
            font.setFamilies(QStringList{face == FontFace::courier ? QStringLiteral("Courier")
                                                                   : QStringLiteral("Courier New"),
                                         QStringLiteral("Courier New"),
                                         QStringLiteral("Liberation Mono"),
                                         QStringLiteral("Nimbus Mono PS")});
            font.setStyleHint(QFont::TypeWriter);
            break;
    }
    font.setPixelSize(pixelSize);
    return font;
}

}  // namespace velmora
