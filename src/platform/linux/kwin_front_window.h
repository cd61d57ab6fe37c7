#pragma once

#include "clock.h"
#include "front_window_source.h"

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <optional>

class QDBusServiceWatcher;

namespace studymoat {

// The front window on KDE Plasma: KWin offers ordinary clients no window list, so a small KWin
// script, loaded over D-Bus at start-up, calls back into this object on every activation.
class KWinFrontWindowSource final : public FrontWindowSource
{
public:
    // nullptr when KWin is not on the bus or does not take the script. The script file is written
    // into scriptFolder (private to the user).
    static std::unique_ptr<KWinFrontWindowSource> create(QDBusConnection bus, const QString &scriptFolder,
                                                         std::shared_ptr<const Clock> clock);
    ~KWinFrontWindowSource() override;

    Status frontWindow(FrontWindow *window) override;

    // KWin reports "no window" between two activations; a report of none stands only once no other
    // came within this time.
    static constexpr qint64 noneSettlesMilliseconds = 500;
    static constexpr int callTimeoutMilliseconds = 2000;

    // The script text for a reporter reached at this bus name and object path; empty when the
    // build left the script out.
    static QString scriptText(const QString &service, const QString &path);

    class Receiver;

private:
    KWinFrontWindowSource(QDBusConnection bus, std::shared_ptr<const Clock> clock);
    bool loadScript();
    void kwinChanged(const QString &newOwner);
    void report(const FrontWindow &window);
    void reportNone();

    QDBusConnection m_bus;
    std::shared_ptr<const Clock> m_clock;
    std::unique_ptr<Receiver> m_receiver;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    QString m_objectPath;
    QString m_pluginName;
    QString m_scriptPath;
    bool m_heard = false;
    std::optional<FrontWindow> m_front;
    std::optional<qint64> m_noneSince;
};

} // namespace studymoat
