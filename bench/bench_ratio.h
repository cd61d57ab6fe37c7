#pragma once

// Timing a subject against a baseline in the same run: the two alternate so that both see the
// same machine state, and each figure is printed as a ratio to its baseline.

#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <limits>
#include <utility>

namespace studymoat {

inline volatile qint64 sink = 0; // keeps the measured work from being optimised away

// Best time of `repetitions` runs, in nanoseconds; `a` and `b` alternate so that both see the same
// machine state.
inline std::pair<qint64, qint64> bestOf(int repetitions, const std::function<qint64()> &a, const std::function<qint64()> &b)
{
    qint64 bestA = std::numeric_limits<qint64>::max();
    qint64 bestB = std::numeric_limits<qint64>::max();
    for (int i = 0; i < repetitions; ++i) {
        QElapsedTimer timer;
        timer.start();
        sink = sink + a();
        bestA = std::min(bestA, timer.nsecsElapsed());
        timer.restart();
        sink = sink + b();
        bestB = std::min(bestB, timer.nsecsElapsed());
    }
    return {bestA, bestB};
}

inline bool report(const char *what, qint64 subjectNs, qint64 baselineNs, double goal)
{
    const double ratio = double(subjectNs) / double(std::max<qint64>(baselineNs, 1));
    const bool met = goal <= 0 || ratio <= goal;
    std::printf("  %-44s %10.3f ms  baseline %10.3f ms  ratio %5.2fx", what, subjectNs / 1e6, baselineNs / 1e6, ratio);
    if (goal > 0)
        std::printf("  (goal <= %.1fx: %s)", goal, met ? "met" : "MISSED");
    std::printf("\n");
    return met;
}

} // namespace studymoat
