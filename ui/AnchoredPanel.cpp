#include "AnchoredPanel.h"

#include <QResizeEvent>

namespace velmora {

AnchoredPanel::AnchoredPanel(const QString& name, int designWidth, int height, QWidget* parent)
    : QFrame(parent), designWidth_(designWidth) {
    setObjectName(name);
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setFixedHeight(height);
}

void AnchoredPanel::place(QWidget* child, QRect design, Anchor anchor) {
    child->setParent(this);
    const bool sizesItself = design.height() == 0;
    if (sizesItself && design.width() == 0) {
        child->adjustSize();
        design.setWidth(child->width());
    }
    placed_.push_back({child, design, anchor, sizesItself});
    arrange();
}

void AnchoredPanel::arrange() {
    const int growth = width() - designWidth_;
    for (const Placed& p : placed_) {
        if (p.sizesItself) p.child->adjustSize();
        QSize size = p.sizesItself ? p.child->size() : p.design.size();
        int x = p.design.x();
        if (p.anchor == Anchor::leftAndRight) size.rwidth() += growth;
        if (p.anchor == Anchor::right) x = p.design.x() + p.design.width() + growth - size.width();
        p.child->setGeometry(QRect(QPoint(x, p.design.y()), size));
    }
}

void AnchoredPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    arrange();
}

}  // namespace velmora
