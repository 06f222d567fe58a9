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

    // Puts `child` at `design`, at the design's size.
    void place(QWidget* child, QRect design, Anchor anchor);

    // Puts `child` at its own size (a label's fits its text), taken again on
    // every arrange(). `edge` is its top-left corner when anchored left, and
    // the point just right of its top-right corner when anchored right, so
    // that a right-aligned count grows to the left.
    //   placeAtOwnSize(lo, {484, 4}, Anchor::right)
    void placeAtOwnSize(QWidget* child, QPoint edge, Anchor anchor);

    // Whether each child at a design size shows its caption whole in that
    // size.
    bool contentsFit() const;

    // Places the children again, after a child at its own size changed its
    // text.
    void arrange();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Size { design, own };
    struct Placed {
        QWidget* child;
        QRect design;
        Anchor anchor;
        Size size;
    };
    void add(Placed placed);

    std::vector<Placed> placed_;
    int designWidth_;
};

}  // namespace velmora
