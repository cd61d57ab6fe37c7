#pragma once

// The status item as a StatusNotifierItem of its own, with its menu over com.canonical.dbusmenu.
// Qt decides once, when the first tray icon is made, whether a tray exists; a tray host that starts
// later (an extension turned on, a panel restarted) is never used by it. This item watches for the
// host's StatusNotifierWatcher and registers with it whenever one appears.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QAction;
class QDBusServiceWatcher;
class QMenu;

namespace studymoat {

// One image of an icon as the protocol sends it: ARGB32 in network byte order.
struct NotifierPixmap
{
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using NotifierPixmaps = QList<NotifierPixmap>;

struct NotifierToolTip
{
    QString iconName;
    NotifierPixmaps pixmaps;
    QString title;
    QString text;
};

// One entry of the menu and what lies below it.
struct MenuLayoutItem
{
    int id = 0;
    QVariantMap properties;
    QList<MenuLayoutItem> children;
};

struct MenuItemProperties
{
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

struct MenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEvents = QList<MenuEvent>;

QDBusArgument &operator<<(QDBusArgument &argument, const NotifierPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, NotifierPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const NotifierToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, NotifierToolTip &toolTip);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuLayoutItem &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuLayoutItem &item);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuItemProperties &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItemProperties &item);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEvent &event);

// Makes the types above known to QtDBus; called by the item, and by a host that reads it.
void registerStatusNotifierTypes();

class StatusNotifierItem : public QObject
{
    Q_OBJECT

public:
    static constexpr QLatin1StringView watcherService{"org.kde.StatusNotifierWatcher"};
    static constexpr QLatin1StringView itemPath{"/StatusNotifierItem"};
    static constexpr QLatin1StringView menuPath{"/MenuBar"};

    // The menu stays the caller's; the item shows its actions as they are at each request.
    StatusNotifierItem(QMenu *menu, QDBusConnection bus, QObject *parent = nullptr);
    ~StatusNotifierItem() override;

    void setIcon(const QIcon &icon);
    void setToolTip(const QString &title);

    // Registered with a watcher that is on the bus now.
    bool isRegistered() const { return m_registered; }
    QString serviceName() const { return m_serviceName; }

    // What the host asks for (the adaptors call these).
    NotifierPixmaps iconPixmaps() const { return m_pixmaps; }
    NotifierToolTip toolTip() const;
    MenuLayoutItem layout(int parentId, int depth) const;
    MenuItemPropertiesList itemProperties(const QList<int> &ids) const;
    bool deliverMenuEvent(int id, const QString &eventId);
    uint revision() const { return m_revision; }

signals:
    void registeredChanged(bool registered);
    void activated(); // the host's primary click on the icon
    // For the adaptors: the host is told of every change.
    void iconChanged();
    void toolTipChanged();
    void layoutChanged(uint revision, int parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watcherAppeared();
    void watcherVanished();
    void menuChanged();
    QVariantMap propertiesOf(int id, const QAction *action) const;
    const QAction *actionWithId(int id) const;

    QDBusConnection m_bus;
    QPointer<QMenu> m_menu;
    QDBusServiceWatcher *m_watcher = nullptr;
    QObject *m_itemObject = nullptr;
    QObject *m_menuObject = nullptr;
    QString m_serviceName;
    bool m_published = false;
    bool m_registered = false;
    quint64 m_attempt = 0;
    NotifierPixmaps m_pixmaps;
    QString m_title;
    uint m_revision = 1;
    bool m_layoutPending = false;
};

} // namespace studymoat

Q_DECLARE_METATYPE(studymoat::NotifierPixmap)
Q_DECLARE_METATYPE(studymoat::NotifierToolTip)
Q_DECLARE_METATYPE(studymoat::MenuLayoutItem)
Q_DECLARE_METATYPE(studymoat::MenuItemProperties)
Q_DECLARE_METATYPE(studymoat::MenuEvent)
