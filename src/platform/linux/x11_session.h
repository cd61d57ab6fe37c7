#pragma once

// One lazily opened connection to the X server: the active window and the time since the last input.

#include "clock.h"
#include "front_window.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

struct xcb_connection_t;

namespace studymoat {

class X11Session final : public FrontWindowSource
{
public:
    // An empty display name means there is no X server to ask (a pure Wayland session, a console).
    X11Session(QByteArray displayName, std::shared_ptr<const Clock> clock);
    ~X11Session() override;
    X11Session(const X11Session &) = delete;
    X11Session &operator=(const X11Session &) = delete;

    struct ActiveWindow
    {
        quint32 window = 0;
        std::optional<qint32> pid; // a process of this machine, when the window tells it
        QString instanceName;      // WM_CLASS
        QString className;
    };
    // unavailable: no connection to an X server; noActiveWindow: connected, but no window is active.
    using Status = FrontWindowSource::Status;
    Status activeWindow(ActiveWindow *window);
    Status frontWindow(FrontWindow *window) override;

    // Milliseconds since the last user input (MIT-SCREEN-SAVER); nullopt when it cannot be read.
    std::optional<qint64> idleMilliseconds();

    bool isConnected() const { return m_connection != nullptr; }
    // How often a connection was tried; shows that a missing server is not asked every tick.
    int connectionAttempts() const { return m_attempts; }

private:
    bool ensureConnected();
    void dropConnection();
    bool checkConnection();
    std::optional<qint32> clientPid(quint32 window);

    QByteArray m_displayName;
    std::shared_ptr<const Clock> m_clock;
    xcb_connection_t *m_connection = nullptr;
    quint32 m_root = 0;
    quint32 m_activeWindowAtom = 0;
    quint32 m_pidAtom = 0;
    bool m_hasScreenSaver = false;
    bool m_hasClientIds = false;
    QString m_hostName;

    int m_attempts = 0;
    qint64 m_nextAttempt = 0;
    qint64 m_retryDelay = 0;
};

} // namespace studymoat
