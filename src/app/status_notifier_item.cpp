/*
 * Publishes the status item and its menu on D-Bus and registers them with the tray's watcher
 * service when that appears. Two helper objects are exported, each with an adaptor that turns the
 * host's property reads and method calls into calls on StatusNotifierItem. Changes travel the
 * other way: setIcon, setToolTip and the event filter on the menu lead to signals that the
 * adaptors relay to the bus. Menu entries are read from the QMenu at each request and known by
 * their position, so an id holds only until actions are added or removed.
 */
#include "status_notifier_item.h"

#include <QAction>
#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QTimer>
#include <QtEndian>

namespace studymoat {

// The order of the fields is the wire format, D-Bus signature (iiay). The reading operator must
// take them in the same order, and the same holds for each pair of operators below.
QDBusArgument &operator<<(QDBusArgument &argument, const NotifierPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, NotifierPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.pixels;
    argument.endStructure();
    return argument;
}

// Signature (sa(iiay)ss): the pixmaps go through the list form of the operator above, so
// NotifierPixmaps must be registered with QtDBus before a tool tip is sent.
QDBusArgument &operator<<(QDBusArgument &argument, const NotifierToolTip &toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, NotifierToolTip &toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

// Signature (ia{sv}av). Wrapping a child in a variant calls this operator again for that child, so
// a tree of any depth is written by recursion.
QDBusArgument &operator<<(QDBusArgument &argument, const MenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // Children go as variants: the layout is a recursive type, which D-Bus signatures cannot spell.
    argument.beginArray(QMetaType::fromType<QDBusVariant>());
    for (const MenuLayoutItem &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuLayoutItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // The target may already hold entries, and the loop below only appends.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        const QVariant value = child.variant();
        // A child that came over the bus is still undecoded, a QDBusArgument inside the variant,
        // and qdbus_cast runs this operator on it. A child that was never marshalled holds the
        // MenuLayoutItem itself and is taken out directly.
        if (value.canConvert<QDBusArgument>())
            item.children.append(qdbus_cast<MenuLayoutItem>(value.value<QDBusArgument>()));
        else
            item.children.append(value.value<MenuLayoutItem>());
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MenuItemProperties &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItemProperties &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    argument.endStructure();
    return argument;
}

// Signature (isvu). The order must stay as the menu protocol has it, since EventGroup receives an
// array of these.
QDBusArgument &operator<<(QDBusArgument &argument, const MenuEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

// QtDBus looks up each type by its own meta type, so the lists are registered as well as their
// elements. Registering again does no harm, which lets every StatusNotifierItem call this.
void registerStatusNotifierTypes()
{
    qDBusRegisterMetaType<NotifierPixmap>();
    qDBusRegisterMetaType<NotifierPixmaps>();
    qDBusRegisterMetaType<NotifierToolTip>();
    qDBusRegisterMetaType<MenuLayoutItem>();
    qDBusRegisterMetaType<MenuItemProperties>();
    qDBusRegisterMetaType<MenuItemPropertiesList>();
    qDBusRegisterMetaType<MenuEvent>();
    qDBusRegisterMetaType<MenuEvents>();
}

namespace {

// org.kde.StatusNotifierItem, as tray hosts read it.
class NotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ none)
    Q_PROPERTY(QString IconName READ none)
    Q_PROPERTY(studymoat::NotifierPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ none)
    Q_PROPERTY(studymoat::NotifierPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ none)
    Q_PROPERTY(studymoat::NotifierPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ none)
    Q_PROPERTY(studymoat::NotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)

public:
    // The adaptor must be a child of the exported object, as that is how ExportAdaptors finds it.
    // That object is in turn a child of the item, which is why a plain pointer to the item is
    // enough. Connecting signal to signal sends the item's changes out on the bus; they carry no
    // data, so the host reads the property again.
    NotifierItemAdaptor(QObject *object, StatusNotifierItem *item) : QDBusAbstractAdaptor(object), m_item(item)
    {
        connect(item, &StatusNotifierItem::iconChanged, this, &NotifierItemAdaptor::NewIcon);
        connect(item, &StatusNotifierItem::toolTipChanged, this, &NotifierItemAdaptor::NewToolTip);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("studymoat"); }
    QString title() const { return QStringLiteral("Studymoat"); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    // Empty icon names leave the host with the pixmaps, so no icon theme has to contain this
    // program's icon.
    QString none() const { return {}; }
    NotifierPixmaps iconPixmap() const { return m_item->iconPixmaps(); }
    NotifierPixmaps noPixmaps() const { return {}; }
    NotifierToolTip toolTip() const { return m_item->toolTip(); }
    // With false, a primary click reaches Activate; with true, the host would open the menu
    // instead.
    bool itemIsMenu() const { return false; }
    // Leads the host to the second exported object, where MenuAdaptor answers. The path must be
    // the one that watcherAppeared registers.
    QDBusObjectPath menu() const { return QDBusObjectPath(StatusNotifierItem::menuPath); }

public slots:
    void ContextMenu(int, int) {} // the host shows the exported menu itself
    void Activate(int, int) { emit m_item->activated(); }
    // The secondary click, usually the middle button, does the same as the primary one.
    void SecondaryActivate(int, int) { emit m_item->activated(); }
    void Scroll(int, const QString &) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    StatusNotifierItem *m_item;
};

// com.canonical.dbusmenu: the menu's entries, and their clicks.
class MenuAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)

public:
    // The item's revision and parent id pass straight through to LayoutUpdated; the host then
    // calls GetLayout for the new entries.
    MenuAdaptor(QObject *object, StatusNotifierItem *item) : QDBusAbstractAdaptor(object), m_item(item)
    {
        connect(item, &StatusNotifierItem::layoutChanged, this, &MenuAdaptor::LayoutUpdated);
    }

    uint version() const { return 3; }
    QString textDirection() const { return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    // QtDBus sends the return value first and the non-const reference after it, so the reply is
    // the revision followed by the layout. The list of wanted property names is ignored and every
    // property is sent.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &, studymoat::MenuLayoutItem &layout)
    {
        layout = m_item->layout(parentId, recursionDepth);
        return m_item->revision();
    }
    studymoat::MenuItemPropertiesList GetGroupProperties(const QList<int> &ids, const QStringList &)
    {
        return m_item->itemProperties(ids);
    }
    // Goes through the list form with a single id; the name is looked up in the same map that
    // GetLayout sends, so both give equal values.
    QDBusVariant GetProperty(int id, const QString &name)
    {
        const MenuItemPropertiesList found = m_item->itemProperties({id});
        return QDBusVariant(found.isEmpty() ? QVariant() : found.first().properties.value(name));
    }
    void Event(int id, const QString &eventId, const QDBusVariant &, uint) { m_item->deliverMenuEvent(id, eventId); }
    // Delivers each event in order and answers with the ids that deliverMenuEvent did not know.
    // One unknown id does not stop the events after it.
    QList<int> EventGroup(const studymoat::MenuEvents &events)
    {
        QList<int> unknown;
        for (const MenuEvent &event : events) {
            if (!m_item->deliverMenuEvent(event.id, event.eventId))
                unknown.append(event.id);
        }
        return unknown;
    }
    // False tells the host that it need not fetch the layout again before showing the menu:
    // changes are already announced through LayoutUpdated.
    bool AboutToShow(int) { return false; }
    QList<int> AboutToShowGroup(const QList<int> &, QList<int> &idErrors)
    {
        idErrors.clear();
        return {};
    }

signals:
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    StatusNotifierItem *m_item;
};

// The menu's text with its mnemonic written the way the menu protocol writes one.
QString menuLabel(const QString &text)
{
    QString label;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // Qt marks the mnemonic with & and doubles it for a literal one, the protocol does both
        // with an underscore: "&Quit" becomes "_Quit", "A && B" becomes "A & B" and "a_b" becomes
        // "a__b". The character after the & is consumed here, and an & at the very end is kept as
        // it is.
        if (c == u'&' && i + 1 < text.size()) {
            const QChar next = text.at(++i);
            label.append(next == u'&' ? QStringLiteral("&") : QStringLiteral("_") + next);
        } else if (c == u'_') {
            label.append(QStringLiteral("__"));
        } else {
            label.append(c);
        }
    }
    return label;
}

// Makes one entry for each size the icon offers, so the host can choose the one nearest to its
// slot. An icon without sizes gives an empty list.
NotifierPixmaps pixmapsOf(const QIcon &icon)
{
    NotifierPixmaps pixmaps;
    for (const QSize &size : icon.availableSizes()) {
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        NotifierPixmap pixmap;
        pixmap.width = image.width();
        pixmap.height = image.height();
        // Four bytes a pixel with no padding between rows: 22 by 22 pixels take 1936 bytes.
        pixmap.pixels.resize(qsizetype(image.width()) * image.height() * 4);
        auto *out = reinterpret_cast<uchar *>(pixmap.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            // A pixel is a 32-bit number in the machine's byte order, while the protocol wants
            // alpha, red, green, blue in that order: 0xFF112233 must go out as FF 11 22 33 on any
            // machine.
            for (int x = 0; x < image.width(); ++x, out += 4)
                qToBigEndian(line[x], out);
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}

} // namespace

// Types are registered first because the adaptors send them as soon as a host asks. Without a bus
// connection the item stays idle: the setters still store their values, but nothing is published
// and isRegistered stays false.
StatusNotifierItem::StatusNotifierItem(QMenu *menu, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_menu(menu)
{
    registerStatusNotifierTypes();
    if (m_menu)
        m_menu->installEventFilter(this);
    if (!m_bus.isConnected())
        return;
    m_watcher = new QDBusServiceWatcher(watcherService, m_bus,
                                        QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusNotifierItem::watcherAppeared);
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, &StatusNotifierItem::watcherVanished);
    // The service watcher reports only changes from now on, so a tray that is already running has
    // to be looked for once. The signals are connected before this check, so a tray that starts in
    // between is not missed.
    if (m_bus.interface() && m_bus.interface()->isServiceRegistered(watcherService))
        watcherAppeared();
}

StatusNotifierItem::~StatusNotifierItem()
{
    // The menu belongs to the caller and may be gone already; the QPointer is null then.
    if (m_menu)
        m_menu->removeEventFilter(this);
    if (m_published) {
        m_bus.unregisterObject(itemPath);
        m_bus.unregisterObject(menuPath);
        m_bus.unregisterService(m_serviceName);
    }
}

void StatusNotifierItem::setIcon(const QIcon &icon)
{
    // Converted once here and kept, so the host's reads of IconPixmap only copy a ready list.
    m_pixmaps = pixmapsOf(icon);
    emit iconChanged();
}

void StatusNotifierItem::setToolTip(const QString &title)
{
    // The host fetches the tool tip again on each signal, so an unchanged title sends none.
    if (title == m_title)
        return;
    m_title = title;
    emit toolTipChanged();
}

NotifierToolTip StatusNotifierItem::toolTip() const
{
    NotifierToolTip toolTip;
    toolTip.title = m_title;
    return toolTip;
}

void StatusNotifierItem::watcherAppeared()
{
    if (!m_published) {
        // The objects and a name of their own, once; each new watcher is then only told the name.
        m_itemObject = new QObject(this);
        new NotifierItemAdaptor(m_itemObject, this);
        m_menuObject = new QObject(this);
        new MenuAdaptor(m_menuObject, this);
        // The process id and a counter make the name unique on the bus, for example
        // org.kde.StatusNotifierItem-4242-1. If that one is taken, the next number is tried, up to
        // 99.
        const QString base = QStringLiteral("org.kde.StatusNotifierItem-%1-").arg(QCoreApplication::applicationPid());
        for (int instance = 1; instance < 100 && m_serviceName.isEmpty(); ++instance) {
            if (m_bus.registerService(base + QString::number(instance)))
                m_serviceName = base + QString::number(instance);
        }
        if (m_serviceName.isEmpty() || !m_bus.registerObject(itemPath, m_itemObject, QDBusConnection::ExportAdaptors)
            || !m_bus.registerObject(menuPath, m_menuObject, QDBusConnection::ExportAdaptors)) {
            qWarning("Studymoat: the status item could not be published on the session bus");
            return;
        }
        m_published = true;
    }
    // The watcher uses one string as both its service name and its interface name, hence the
    // constant twice.
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // Each call keeps its own number, and only the reply to the latest one counts. If call 1 is
    // under way when the watcher vanishes, m_attempt becomes 2 and the late reply to call 1 is
    // dropped.
    const quint64 attempt = ++m_attempt;
    // Asynchronous, so a slow tray cannot block the event loop; after 10 seconds without a reply
    // the call finishes with an error.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, 10000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, attempt] {
        watcher->deleteLater();
        if (attempt != m_attempt)
            return; // the watcher came or went again since
        const bool registered = !watcher->isError();
        if (!registered)
            qWarning("Studymoat: the tray did not take the status item: %s", qPrintable(watcher->error().message()));
        // Listeners hear of changes only: a second successful registration in a row emits nothing.
        if (registered != m_registered) {
            m_registered = registered;
            emit registeredChanged(registered);
        }
    });
}

// Raising m_attempt makes a reply that is still under way count for nothing. The exported objects
// and the service name stay, ready for the next watcher.
void StatusNotifierItem::watcherVanished()
{
    ++m_attempt;
    if (m_registered) {
        m_registered = false;
        emit registeredChanged(false);
    }
}

// Only observes: the event always goes on to the base class. ActionChanged also covers a new text
// and the enabled or visible state, all of which are part of the layout.
bool StatusNotifierItem::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_menu) {
        switch (event->type()) {
        case QEvent::ActionAdded:
        case QEvent::ActionChanged:
        case QEvent::ActionRemoved:
            menuChanged();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void StatusNotifierItem::menuChanged()
{
    // Several changes in one go make one new revision.
    if (m_layoutPending)
        return;
    m_layoutPending = true;
    // The zero timer fires once control is back in the event loop, so clearing the menu and adding
    // five actions raises the revision by one. The flag is cleared before the signal, so a change
    // made by a receiver schedules a revision of its own.
    QTimer::singleShot(0, this, [this] {
        m_layoutPending = false;
        ++m_revision;
        emit layoutChanged(m_revision, 0);
    });
}

const QAction *StatusNotifierItem::actionWithId(int id) const
{
    if (!m_menu)
        return nullptr;
    const QList<QAction *> actions = m_menu->actions();
    // Ids are positions counted from 1, as 0 stands for the root: id 3 is actions.at(2). The root
    // and ids out of range give null.
    return id >= 1 && id <= actions.size() ? actions.at(id - 1) : nullptr;
}

// The action may be null only for id 0, which returns before it is used; callers must sort out
// unknown ids first.
QVariantMap StatusNotifierItem::propertiesOf(int id, const QAction *action) const
{
    QVariantMap properties;
    if (id == 0) {
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return properties;
    }
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
    } else {
        properties.insert(QStringLiteral("label"), menuLabel(action->text()));
        properties.insert(QStringLiteral("enabled"), action->isEnabled());
    }
    properties.insert(QStringLiteral("visible"), action->isVisible());
    return properties;
}

MenuLayoutItem StatusNotifierItem::layout(int parentId, int depth) const
{
    MenuLayoutItem root;
    const QAction *parentAction = actionWithId(parentId);
    // An unknown parent gives a default entry, without properties or children.
    if (parentId != 0 && !parentAction)
        return root;
    root.id = parentId;
    root.properties = propertiesOf(parentId, parentAction);
    // The menu is flat: only the root has children.
    if (parentId == 0 && depth != 0 && m_menu) {
        const QList<QAction *> actions = m_menu->actions();
        for (int i = 0; i < actions.size(); ++i) {
            MenuLayoutItem child;
            child.id = i + 1;
            child.properties = propertiesOf(child.id, actions.at(i));
            root.children.append(child);
        }
    }
    return root;
}

// Unknown ids are left out, so the result can be shorter than the request: with three actions, ids
// 1 and 9 give one entry. The host matches them by the id in each entry.
MenuItemPropertiesList StatusNotifierItem::itemProperties(const QList<int> &ids) const
{
    MenuItemPropertiesList list;
    for (const int id : ids) {
        const QAction *action = actionWithId(id);
        if (id != 0 && !action)
            continue;
        list.append({id, propertiesOf(id, action)});
    }
    return list;
}

// The result says whether the id belongs to an action, not whether something was triggered: a
// hover event or a click on a disabled entry also returns true. The queued call has the action as
// its target, so it is dropped if the action is deleted first.
bool StatusNotifierItem::deliverMenuEvent(int id, const QString &eventId)
{
    QAction *action = const_cast<QAction *>(actionWithId(id));
    if (!action)
        return false;
    // After the reply: the entry may end the program (Quit).
    if (eventId == u"clicked" && action->isEnabled() && !action->isSeparator())
        QMetaObject::invokeMethod(action, &QAction::trigger, Qt::QueuedConnection);
    return true;
}

} // namespace studymoat

#include "status_notifier_item.moc"
