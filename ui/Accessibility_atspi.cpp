// What Qt's AT-SPI bridge does not give. It answers a screen reader's
// calls for every accessible object through one D-Bus object registered
// over the whole subtree /org/a11y/atspi/accessible, on its connection
// named "a11y"; its relations know no member-of and no description-for. So
// that object is put behind one of ours, which answers GetRelationSet for
// the objects that have such relations and hands every other call to the
// bridge unchanged. And its description
// changes carry the object where a screen reader reads the new text, so
// announceDescription sends its own, on the same connection.
#include <QAbstractButton>
#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <tuple>

#include "Accessibility.h"

using namespace Qt::StringLiterals;

namespace {

// An object as AT-SPI names it: the connection's unique name and a path.
struct Reference {
    QString service;
    QDBusObjectPath path;
    auto fields() { return std::tie(service, path); }
    auto fields() const { return std::tie(service, path); }
};

// One relation of an object: its AT-SPI type and the objects it relates to.
struct Relation {
    uint type = 0;
    QList<Reference> targets;
    auto fields() { return std::tie(type, targets); }
    auto fields() const { return std::tie(type, targets); }
};

}  // namespace

Q_DECLARE_METATYPE(Reference)
Q_DECLARE_METATYPE(Relation)

namespace {

// Reference and Relation go over D-Bus as structures of their fields, in
// their order.
template <typename T>
concept Structure = requires(const T& value) {
    value.fields();
};

template <Structure T>
QDBusArgument& operator<<(QDBusArgument& out, const T& value) {
    out.beginStructure();
    std::apply([&out](const auto&... field) { (out << ... << field); }, value.fields());
    out.endStructure();
    return out;
}
template <Structure T>
const QDBusArgument& operator>>(const QDBusArgument& in, T& value) {
    in.beginStructure();
    std::apply([&in](auto&... field) { (in >> ... >> field); }, value.fields());
    in.endStructure();
    return in;
}

const QString kSubtree = u"/org/a11y/atspi/accessible"_s;
const QString kRoot = u"/org/a11y/atspi/accessible/root"_s;
const QString kConnection = u"a11y"_s;

// AT-SPI's relation types (AtspiRelationType).
constexpr uint labelFor = 1, labelledBy = 2, controllerFor = 3, controlledBy = 4, memberOf = 5,
               descriptionFor = 17, describedBy = 18;

QString pathOf(QAccessibleInterface* iface) {
    return kSubtree + u'/' + QString::number(QAccessible::uniqueId(iface));
}

QAccessibleInterface* accessible(QObject* o) {
    return QAccessible::queryAccessibleInterface(o);
}

// A relation that Qt's bridge does not give, from one object to others.
struct Extra {
    QPointer<QObject> from;
    uint type;
    QList<QPointer<QObject>> to;
};

std::vector<Extra>& extras() {
    static std::vector<Extra> all;
    return all;
}

void addExtra(QObject* from, uint type, const QList<QObject*>& to) {
    std::erase_if(extras(), [](const Extra& e) { return !e.from || e.to.contains(nullptr); });
    extras().push_back({from, type, {to.begin(), to.end()}});
}

// An object's relations: the ones Qt's bridge would give, and the extra ones.
class ExtraRelations : public QDBusVirtualObject {
public:
    explicit ExtraRelations(QDBusVirtualObject* bridge) : bridge_(bridge) {}

    QString introspect(const QString& path) const override {
        return bridge_ ? bridge_->introspect(path) : QString();
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.type() == QDBusMessage::MethodCallMessage &&
            message.member() == u"GetRelationSet"_s &&
            message.interface() == u"org.a11y.atspi.Accessible"_s) {
            for (const Extra& e : extras())
                if (e.from && message.path() == pathOf(accessible(e.from))) {
                    connection.send(
                        message.createReply(QVariant::fromValue(relationsOf(e.from, connection))));
                    return true;
                }
        }
        return bridge_ && bridge_->handleMessage(message, connection);
    }

private:
    static QList<Relation> relationsOf(QObject* object, const QDBusConnection& connection) {
        const QString service = connection.baseService();
        auto reference = [&](QAccessibleInterface* iface) {
            return Reference{service, QDBusObjectPath(pathOf(iface))};
        };
        QList<Relation> relations;
        for (const auto& [other, relation] : accessible(object)->relations()) {
            const uint type = relation == QAccessible::Label        ? labelledBy
                              : relation == QAccessible::Labelled   ? labelFor
                              : relation == QAccessible::Controller ? controlledBy
                              : relation == QAccessible::Controlled ? controllerFor
                                                                    : 0;
            if (type != 0) relations.push_back({type, {reference(other)}});
        }
        for (const Extra& e : extras()) {
            if (e.from != object) continue;
            Relation relation{e.type, {}};
            for (const auto& target : e.to)
                if (target) relation.targets.push_back(reference(accessible(target)));
            relations.push_back(relation);
        }
        return relations;
    }

    QPointer<QDBusVirtualObject> bridge_;
};

QPointer<ExtraRelations>& installed() {
    static QPointer<ExtraRelations> relations;
    return relations;
}

// Puts the bridge's object behind ours once the bridge has registered it,
// which it does when it has reached the accessibility bus; whether it has
// yet is only seen by looking. True when there is nothing more to do.
bool takeOver() {
    QDBusConnection connection(kConnection);
    if (!connection.isConnected()) return false;
    QObject* registered = connection.objectRegisteredAt(kSubtree);
    if (registered && registered == installed().data()) return true;
    auto* bridge = qobject_cast<QDBusVirtualObject*>(registered);
    if (!bridge) return false;
    qDBusRegisterMetaType<Reference>();
    qDBusRegisterMetaType<QList<Reference>>();
    qDBusRegisterMetaType<Relation>();
    qDBusRegisterMetaType<QList<Relation>>();
    auto* relations = new ExtraRelations(bridge);
    relations->setParent(bridge);
    connection.unregisterObject(kSubtree, QDBusConnection::UnregisterTree);
    if (!connection.registerVirtualObject(kSubtree, relations, QDBusConnection::SubPath)) {
        // The bridge gets its place back.
        connection.registerVirtualObject(kSubtree, bridge, QDBusConnection::SubPath);
        delete relations;
        return true;
    }
    installed() = relations;
    return true;
}

void lookForTheBridge() {
    // The bridge switches accessibility on and then, in the same call,
    // registers its object, and a screen reader's calls reach this thread
    // as queued events. So a look queued now finds the object registered
    // and comes before the first of them. Should it not find it, a few more
    // looks a second for a minute.
    QTimer::singleShot(0, [] {
        if (takeOver()) return;
        auto* timer = new QTimer;
        timer->setInterval(200);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, tries = 0]() mutable {
            if (takeOver() || ++tries > 300) timer->deleteLater();
        });
        timer->start();
    });
}

struct Activation : QAccessible::ActivationObserver {
    void accessibilityActiveChanged(bool active) override {
        if (active) lookForTheBridge();
    }
};

void lookOnceActive() {
    static Activation activation;
    static const bool observing = (QAccessible::installActivationObserver(&activation), true);
    (void)observing;
    if (QAccessible::isActive() && !installed()) lookForTheBridge();
}

}  // namespace

namespace velmora {

void groupForScreenReaders(const QList<QAbstractButton*>& members) {
    // A screen reader takes the targets for the reverse of the group's
    // order, as GTK gives them, and counts from the end.
    QList<QObject*> group(members.rbegin(), members.rend());
    for (QAbstractButton* member : members) addExtra(member, memberOf, group);
    lookOnceActive();
}

void describeWith(QWidget* described, const QList<QWidget*>& parts) {
    addExtra(described, describedBy, {parts.begin(), parts.end()});
    for (QWidget* part : parts) addExtra(part, descriptionFor, {described});
    lookOnceActive();
}

void announceDescription(QWidget* widget) {
    QDBusConnection connection(kConnection);
    if (!QAccessible::isActive() || !connection.isConnected()) return;
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
    if (!iface) return;
    qDBusRegisterMetaType<Reference>();
    // The event as the bridge sends its own, with the text as its data.
    QDBusMessage event = QDBusMessage::createSignal(pathOf(iface), u"org.a11y.atspi.Event.Object"_s,
                                                    u"PropertyChange"_s);
    event << u"accessible-description"_s << 0 << 0
          << QVariant::fromValue(QDBusVariant(iface->text(QAccessible::Description)))
          << QVariant::fromValue(Reference{connection.baseService(), QDBusObjectPath(kRoot)});
    connection.send(event);
}

}  // namespace velmora
