/*
 * Replaces the child list that Qt reports for chosen containers. A table keyed by container holds
 * the recorded children; when Qt needs an interface, the installed factory looks the object up
 * there and builds one from its entry.
 */
#include "Accessibility.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QPointer>
#include <QSplitter>

namespace velmora {
namespace {

using Children = QList<QPointer<QWidget>>;

QHash<const QObject*, Children>& listed() {
    static QHash<const QObject*, Children> containers;
    return containers;
}

// A container that lists the children it was given, in their order.
class ListedChildren : public QAccessibleWidget {
public:
    ListedChildren(QWidget* container, Children children)
        : QAccessibleWidget(container, qobject_cast<QSplitter*>(container) ? QAccessible::Splitter
                                                                           : QAccessible::Border),
          children_(std::move(children)) {}

    int childCount() const override { return static_cast<int>(children_.size()); }

    QAccessibleInterface* child(int index) const override {
        // A destroyed child leaves a null QPointer that childCount still counts, so later children
        // keep their indexes: with the first of two gone, child(0) is null and child(1) still
        // works.
        if (index < 0 || index >= children_.size() || !children_[index]) return nullptr;
        return QAccessible::queryAccessibleInterface(children_[index].data());
    }

    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        for (qsizetype i = 0; i < children_.size(); ++i)
            if (children_[i] && children_[i].data() == child->object()) return static_cast<int>(i);
        return -1;
    }

private:
    Children children_;
};

QAccessibleInterface* listedFactory(const QString&, QObject* object) {
    const auto found = listed().constFind(object);
    // Null leaves an unlisted object to Qt's other factories.
    if (found == listed().constEnd()) return nullptr;
    return new ListedChildren(static_cast<QWidget*>(object), *found);
}

}  // namespace

void listAccessibleChildren(QWidget* container, const QList<QWidget*>& children) {
    // The static's initializer runs once, so repeated calls install a single factory.
    static const bool installed = (QAccessible::installFactory(listedFactory), true);
    (void)installed;
    listed().insert(container, Children(children.begin(), children.end()));
    // Without this, a new object allocated at the same address would match the stale entry.
    QObject::connect(container, &QObject::destroyed, [container] { listed().remove(container); });
}

}  // namespace velmora
