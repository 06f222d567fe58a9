// What only AT-SPI needs, on Windows: Qt's bridge there has no group
// or description relations to give, and sends a description's change as it is.
#include <QAccessible>
#include <QWidget>

#include "Accessibility.h"

namespace velmora {

void groupForScreenReaders(const QList<QAbstractButton*>&) {}

void describeWith(QWidget*, const QList<QWidget*>&) {}

void announceDescription(QWidget* widget) {
    QAccessibleEvent event(widget, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
}

}  // namespace velmora
