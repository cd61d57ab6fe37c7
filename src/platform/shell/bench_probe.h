#pragma once

// Built only with STUDYMOAT_BENCH_DRIVER: lets a benchmark drive a Qt Quick window over standard
// input and see when and how often it draws. Commands, one a line:
//   frames  → "frames N"      (frames swapped so far)
//   size    → "size W H"
//   hide, show, quit
// Any other line goes to the handler the program gives. The first frame is announced as
// "first-frame NS", NS being CLOCK_MONOTONIC in nanoseconds.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <atomic>
#include <functional>

class QQuickWindow;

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
};

} // namespace studymoat
