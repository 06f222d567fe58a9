/*
 * Builds fonts from lists of fallback families, measures how wide a control's caption comes out,
 * and lowers a window's font until the caller's test passes. Sizes are in pixels throughout, and
 * the shrinking loop depends on that.
 */
#include "DesignFonts.h"

#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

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
            // The two faces differ only in the first family; for courierNew the name stands twice,
            // which changes nothing.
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

int captionWidth(const QWidget* control) {
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    if (!button) return control->sizeHint().width();
    // "&&" shows as one "&"; the captions have no mnemonics.
    QString shown = button->text();
    shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
    const int text = button->fontMetrics().horizontalAdvance(shown);
    QStyleOptionButton option;
    option.initFrom(button);
    const QStyle* style = button->style();
    // A push button's size hint is at least the style's least button width,
    // which says nothing of its caption: its margins do.
    if (qobject_cast<const QPushButton*>(button))
        return text + 2 * style->pixelMetric(QStyle::PM_ButtonMargin, &option, button);
    const auto contents = qobject_cast<const QRadioButton*>(button) ? QStyle::SE_RadioButtonContents
                                                                    : QStyle::SE_CheckBoxContents;
    // The left edge of the contents already covers the mark and its gap: with contents at 20 and
    // 60 pixels of text, the result is 80.
    return style->subElementRect(contents, &option, button).x() + text;
}

void shrinkUntilFits(QWidget* window, const std::function<bool()>& fits) {
    constexpr int kLeast = 6;
    QFont font = window->font();
    // The test runs before each step, so a font that fits is left untouched. From 11 pixels at
    // most five steps follow, and at 6 the loop ends even if the test still fails. A font set in
    // points reports a pixel size of -1, so it is not shrunk.
    while (!fits() && font.pixelSize() > kLeast) {
        font.setPixelSize(font.pixelSize() - 1);
        window->setFont(font);
    }
}

}  // namespace velmora
