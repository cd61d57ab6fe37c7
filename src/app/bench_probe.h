#pragma once

// Built only with STUDYMOAT_BENCH_DRIVER: lets a benchmark drive a Qt Quick window over standard
// input and see when and how often it draws. Commands, one a line:
//   frames  → "frames N"      (frames swapped so far)
//   size    → "size W H"
//   hide, show, quit
//   resize W H → "ok"
//   grab PATH  → "grabbed" once the window's picture is saved there, else "not-grabbed"
//   since-mark → "since-mark MS" (from mark() to the first frame swapped after it; -1 before one)
// Any other line goes to the handler the program gives. The first frame is announced as
// "first-frame NS", NS being CLOCK_MONOTONIC in nanoseconds.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QSocketNotifier>

#include <atomic>
#include <functional>



namespace studymoat {

class BenchProbe final : public QObject
{
    Q_OBJECT

public:
    // handler answers the program's own commands; it returns false for a line it does not know.
    explicit BenchProbe(std::function<bool(const QByteArray &)> handler = {}, QObject *parent = nullptr);

    // Watches the first top-level Qt Quick window of the program.
    bool watchTopLevelWindow();
    void watch(QQuickWindow *window);
    QQuickWindow *window() const { return m_window; }

    // Starts timing the way to the next frame (a change the program is about to make).
    void mark();

    // Writes one line to standard output at once.
    static void say(const QByteArray &line);
    static qint64 monotonicNanoseconds();

private:
    void readCommands();
    void run(const QByteArray &line);

    std::function<bool(const QByteArray &)> m_handler;
    QSocketNotifier m_input;
    QByteArray m_pending;
    QPointer<QQuickWindow> m_window;
    std::atomic<quint64> m_frames{0};
    std::atomic<quint64> m_markFrames{~quint64(0)};
    std::atomic<qint64> m_markedAt{0};
    std::atomic<qint64> m_frameAfterMark{0};
};

} // namespace studymoat
