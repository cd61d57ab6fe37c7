/*
 * Turns a line of text into an action on the guard controller or the interface's section, and
 * prints the answer through BenchProbe::say. The function it returns fits the handler that
 * BenchProbe takes: false makes the probe answer "unknown", so a section that cannot be shown
 * still returns true after its own reply.
 */
#include "bench_app_commands.h"

#include "account_flows.h"
#include "guard_controller.h"

#include <QQuickItem>
#include <QQuickWindow>

namespace studymoat {

namespace {

// The item that picks the workspace: the one with a "selectedSection" property.
QObject *sectionHolder(QQuickWindow *window)
{
    if (!window)
        return nullptr;
    // Items declared in the window's file are the window's children, not its content item's.
    const QList<QQuickItem *> items = window->findChildren<QQuickItem *>();
    for (QQuickItem *item : items) {
        if (item->metaObject()->indexOfProperty("selectedSection") >= 0)
            return item;
    }
    return nullptr;
}

} // namespace

// The probe pointer is captured by reference, so the handler can be built first and handed to the
// probe's constructor; that variable, the controller and the account must all outlive the handler.
std::function<bool(const QByteArray &)> benchAppCommands(GuardController &controller, const AccountFlows &account, BenchProbe *&probe)
{
    return [&controller, &account, &probe](const QByteArray &line) {
        if (line == "start") {
            controller.startStudy();
            BenchProbe::say("ok");
        } else if (line == "state") {
            BenchProbe::say("state mode=" + QByteArray::number(int(controller.session()->mode()))
                            + " today=" + QByteArray::number(controller.session()->todayStudySeconds())
                            + " access=" + QByteArray::number(int(account.accessMode())));
        } else if (line.startsWith("section ")) {
            QObject *holder = probe ? sectionHolder(probe->window()) : nullptr;
            if (!holder) {
                BenchProbe::say("no-section");
                return true;
            }
            // Marked before the change, so that a frame swapped right after it is still timed.
            probe->mark();
            holder->setProperty("selectedSection", QString::fromUtf8(line.mid(8)));
            BenchProbe::say("ok");
        } else {
            return false;
        }
        return true;
    };
}

} // namespace studymoat
