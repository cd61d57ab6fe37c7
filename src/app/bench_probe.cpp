/*
 * Reads commands from standard input on the event loop and answers each on standard output, while
 * the render thread counts and times frame swaps. The two threads share only the atomic counters.
 * A measurement runs in order: mark(), then the change, then "since-mark" once a frame has been
 * swapped.
 */
#include "bench_probe.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>

#include <cstdio>
#include <ctime>

#include <unistd.h>

namespace studymoat {

BenchProbe::BenchProbe(std::function<bool(const QByteArray &)> handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_input(STDIN_FILENO, QSocketNotifier::Read)
{
    connect(&m_input, &QSocketNotifier::activated, this, &BenchProbe::readCommands);
}

qint64 BenchProbe::monotonicNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void BenchProbe::say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    // Output to a pipe is buffered in blocks; unflushed, an answer could sit here while the
    // benchmark waits for it.
    std::fflush(stdout);
}

bool BenchProbe::watchTopLevelWindow()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (auto *quick = qobject_cast<QQuickWindow *>(window)) {
            watch(quick);
            return true;
        }
    }
    // No Qt Quick window exists yet, and nothing is watched; the window has to be made before this
    // call.
    return false;
}

void BenchProbe::watch(QQuickWindow *window)
{
    m_window = window;
    // Swaps happen on the render thread: count there, announce the first one from there too.
    connect(
        window, &QQuickWindow::frameSwapped, this,
        [this] {
            // fetch_add returns the count before this frame, so 0 means the first one.
            const quint64 before = m_frames.fetch_add(1);
            if (before == 0)
                say("first-frame " + QByteArray::number(monotonicNanoseconds()));
            // A mark taken after 7 frames stores 7: the next swap finds 7 and records its time,
            // later ones find 8 and more and leave it. The initial mark, the largest quint64,
            // matches no real count.
            if (before == m_markFrames.load())
                m_frameAfterMark = monotonicNanoseconds();
        },
        Qt::DirectConnection);
}

void BenchProbe::mark()
{
    m_frameAfterMark = 0;
    m_markedAt = monotonicNanoseconds();
    // Stored last, because this count is what the swap handler compares with; the old result is
    // cleared and the start time set by then.
    m_markFrames = m_frames.load();
}

void BenchProbe::readCommands()
{
    char buffer[512];
    // One read for each activation: a second could block the event loop when no more input is
    // waiting.
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
        // The benchmark went away: nobody is left to drive this window.
        m_input.setEnabled(false);
        QCoreApplication::quit();
        return;
    }
    m_pending.append(buffer, qsizetype(got));
    qsizetype end = 0;
    // A read can end in mid-line or hold several lines. "size\nhi" runs "size" and keeps "hi"
    // until "de\n" completes it.
    while ((end = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(end).trimmed();
        m_pending.remove(0, end + 1);
        if (!line.isEmpty())
            run(line);
    }
}

void BenchProbe::run(const QByteArray &line)
{
    if (line == "frames") {
        say("frames " + QByteArray::number(m_frames.load()));
    } else if (line == "size") {
        say(m_window ? "size " + QByteArray::number(m_window->width()) + ' ' + QByteArray::number(m_window->height())
                     : QByteArray("size 0 0"));
    } else if (line == "hide") {
        if (m_window)
            m_window->hide();
        say("ok");
    } else if (line == "show") {
        if (m_window)
            m_window->show();
        say("ok");
    } else if (line.startsWith("resize ")) {
        const QList<QByteArray> size = line.mid(7).split(' ');
        if (m_window && size.size() == 2)
            m_window->resize(size.at(0).toInt(), size.at(1).toInt());
        say("ok");
    } else if (line.startsWith("grab ")) {
        // What the window shows now, read back from a frame rendered for it.
        const bool saved = m_window && m_window->grabWindow().save(QString::fromUtf8(line.mid(5)));
        say(saved ? "grabbed" : "not-grabbed");
    } else if (line == "since-mark") {
        const qint64 frame = m_frameAfterMark.load();
        // Nanoseconds to milliseconds: a difference of 16,500,000 gives 16.5.
        say("since-mark " + (frame == 0 ? QByteArray("-1") : QByteArray::number(double(frame - m_markedAt.load()) / 1e6)));
    } else if (line == "quit") {
        QCoreApplication::quit();
    } else if (!m_handler || !m_handler(line)) {
        say("unknown " + line);
    }
}

} // namespace studymoat
