#pragma once

// sway's IPC socket ($SWAYSOCK): the one place a wlroots desktop tells the pid of the focused window.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace studymoat {

class SwayIpc
{
public:
    explicit SwayIpc(QString socketPath);

    struct Window
    {
        std::optional<qint32> pid;
        QString appId;       // a Wayland window's app_id
        QString windowClass; // an Xwayland window's WM_CLASS class
    };
    // The focused window of the tree; nullopt when the socket cannot be asked or no window has focus.
    std::optional<Window> focusedWindow();

    // The focused window of a get_tree reply; also used on replies read elsewhere.
    static std::optional<Window> focusedWindowOf(const QJsonObject &tree);

    static constexpr int timeoutMilliseconds = 250;
    static constexpr qint64 replyLimit = 32 * 1024 * 1024;

private:
    std::optional<QByteArray> request(quint32 type, const QByteArray &payload);
    QString m_socketPath;
};

} // namespace studymoat
