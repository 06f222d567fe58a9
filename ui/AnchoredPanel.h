// A panel with a lowered bevel whose children sit at fixed design places.
// A child anchored right keeps its distance from the panel's right edge;
// one anchored left and right also widens with the panel.
#pragma once

#include <QFrame>
#include <QRect>
#include <vector>

namespace velmora {

class AnchoredPanel : public QFrame {
    Q_OBJECT
public:
    enum class Anchor { left, right, leftAndRight };

    // `designWidth` is the panel's width at the window's design size.
    AnchoredPanel(const QString& name, int designWidth, int height, QWidget* parent);

    // Puts `child` at `design`. A child given no design height sizes itself
    // to its contents (a label to its text); anchored right, its right edge
    // stays at the design's right edge, or where its design text ended when
    // no design width is given either.
    void place(QWidget* child, QRect design, Anchor anchor);

    // Places the children again, after a self-sizing child changed its text.
    void arrange();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Placed {
        QWidget* child;
        QRect design;
        Anchor anchor;
        bool sizesItself;
    };
    std::vector<Placed> placed_;
    int designWidth_;
};

}  // namespace velmora
