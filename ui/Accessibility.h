// What a screen reader is told beyond each widget's own name, role and
// description: the order in which a container lists its children, the
// buttons that form one group, and a description's change.
#pragma once

#include <QList>

class QAbstractButton;
class QWidget;

namespace velmora {

// Makes `children` the accessible children of `container`, in that order;
// its other child widgets (a splitter's handles) are left out of the tree.
// Called before anything asked for the container's accessible interface.
//   listAccessibleChildren(Splitter1, {It, Ot})
void listAccessibleChildren(QWidget* container, const QList<QWidget*>& children);

// Tells a screen reader that `members` form one group, so that it says
// which of how many the focused one is ("2 из 3"): over AT-SPI, a
// member-of relation from each member to all of them, which Qt's own
// bridge does not give. On Windows it does nothing.
void groupForScreenReaders(const QList<QAbstractButton*>& members);

// Tells a screen reader that `parts` show what `described`'s accessible
// description says: the described-by and description-for relations over
// AT-SPI, so that it reads the description in their place. On Windows it
// does nothing.
//   describeWith(aboutWindow, {Label1, Label2})
void describeWith(QWidget* described, const QList<QWidget*>& parts);

// Tells a screen reader that `widget`'s accessible description changed, so
// that it reads out the new one while the widget has the focus. Over AT-SPI
// the event carries the new text, which is what a screen reader speaks (the
// event Qt's bridge sends carries the widget instead).
void announceDescription(QWidget* widget);

}  // namespace velmora
