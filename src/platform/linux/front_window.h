#pragma once

// What the desktop says about the window in front, and the sources that can say it. Each desktop has
// its own way to tell (the X server's active window, a shell extension, a compositor protocol); the
// running-applications service names the window the same way whichever source answered.

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace studymoat {

struct FrontWindow
{
    std::optional<qint32> pid;  // a process of this machine, when the desktop tells it
    QString desktopId;          // the desktop's own judgement of the entry, "org.gnome.TextEditor"
    QString instanceName;       // WM_CLASS instance, or empty
    QString className;          // WM_CLASS class or a Wayland app id
};

class FrontWindowSource
{
public:
    enum class Status {
        unavailable,    // this source cannot tell right now: ask the next one
        noActiveWindow, // it can tell, and no window is in front
        found,
    };
    virtual ~FrontWindowSource() = default;
    virtual Status frontWindow(FrontWindow *window) = 0;
};

// Asks each source in turn; the first that can tell answers. A desktop's own source goes before the
// X server, which still knows the X11 windows when the desktop's source is missing.
class FrontWindowChain final : public FrontWindowSource
{
public:
    explicit FrontWindowChain(std::vector<std::shared_ptr<FrontWindowSource>> sources) : m_sources(std::move(sources)) {}
    Status frontWindow(FrontWindow *window) override
    {
        for (const std::shared_ptr<FrontWindowSource> &source : m_sources) {
            if (!source)
                continue;
            *window = FrontWindow();
            const Status status = source->frontWindow(window);
            if (status != Status::unavailable)
                return status;
        }
        return Status::unavailable;
    }

private:
    std::vector<std::shared_ptr<FrontWindowSource>> m_sources;
};

} // namespace studymoat
