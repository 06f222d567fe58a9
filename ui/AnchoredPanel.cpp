/*
 * Keeps each child's design rectangle and anchor in one list and works out all geometry from it.
 * Adding a child and resizing the panel both end in arrange(), which shifts or widens children by
 * the panel's growth.
 */
#include "AnchoredPanel.h"

#include <QResizeEvent>

#include "DesignFonts.h"

namespace velmora {

AnchoredPanel::AnchoredPanel(const QString& name, int designWidth, int height, QWidget* parent)
    : QFrame(parent), designWidth_(designWidth) {
    setObjectName(name);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setFixedHeight(height);
}

void AnchoredPanel::place(QWidget* child, QRect design, Anchor anchor) {
    add({child, design, anchor, Size::design});
}

void AnchoredPanel::placeAtOwnSize(QWidget* child, QPoint edge, Anchor anchor) {
    add({child, QRect(edge, QSize()), anchor, Size::own});
}

void AnchoredPanel::add(Placed placed) {
    placed.child->setParent(this);
    placed_.push_back(placed);
    arrange();
}

void AnchoredPanel::arrange() {
    // Negative when the panel is narrower than its design. Each pass starts from the design
    // rectangles, so repeated calls don't add up.
    const int growth = width() - designWidth_;
    for (const Placed& p : placed_) {
        QSize size = p.design.size();
        if (p.size == Size::own) {
            p.child->adjustSize();
            size = p.child->size();
        }
        int x = p.design.x();
        if (p.anchor == Anchor::leftAndRight) size.rwidth() += growth;
        if (p.anchor == Anchor::right) {
            // With the edge at 484, a growth of 20 and a label 30 wide, x becomes 484 + 20 - 30 =
            // 474.
            const int right = p.size == Size::own ? x : x + p.design.width();
            x = right + growth - size.width();
        }
        p.child->setGeometry(QRect(QPoint(x, p.design.y()), size));
    }
}

bool AnchoredPanel::contentsFit() const {
    // Compares with the design width, not the grown one, so resizing doesn't change the answer.
    for (const Placed& p : placed_)
        if (p.size == Size::design && captionWidth(p.child) > p.design.width()) return false;
    return true;
}

void AnchoredPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    arrange();
}

}  // namespace velmora
