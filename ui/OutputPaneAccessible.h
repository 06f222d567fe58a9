// A screen reader's view of the output pane, installed as an accessibility
// factory by the pane's first construction.
#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace velmora {

// The interface for an OutputPane (`key` its class name), else nullptr.
QAccessibleInterface* accessibleOutputPane(const QString& key, QObject* object);

}  // namespace velmora
