// Study history benchmark: loading a year of days into the list model against reading the same
// per-day keys from the same preferences in a plain loop, timed in alternation in one run.
//
// Run (Release build):
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release &&
//   cmake --build build/release --target studymoat_study_history_bench &&
//   build/release/bin/studymoat_study_history_bench
//
// Goal: the model costs at most 1.5x the plain loop.

#include "bench_ratio.h"
#include "engine_fixture.h"
#include "study_history_model.h"

#include <QCoreApplication>

using namespace studymoat;
using namespace studymoat::testing;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    EngineFixture fixture; // real preferences in a file, the clock at a fixed day
    QSettings &preferences = *fixture.preferences;
    const QDate today = fixture.clock.now().date();
    constexpr int days = 365;
    // Most days of the year studied, some not at all, as a real year would be.
    for (int i = 0; i < days; ++i) {
        if (i % 7 == 3)
            continue;
        const QString key = today.addDays(-i).toString(Qt::ISODate);
        preferences.setValue(PreferenceKey::studySecondsPrefix + key, 60 * ((i * 37) % 240));
        preferences.setValue(PreferenceKey::completedSessionsPrefix + key, i % 5);
    }
    preferences.sync();
    const auto controller = fixture.make();

    const auto model = [&] {
        StudyHistoryModel history(*controller, days);
        return history.totalStudyMinutes() + history.totalSessions();
    };
    const auto plainLoop = [&] {
        qint64 total = 0;
        for (int i = days - 1; i >= 0; --i) {
            const QString key = today.addDays(-i).toString(Qt::ISODate);
            total += preferences.value(PreferenceKey::studySecondsPrefix + key).toLongLong() / 60;
            total += preferences.value(PreferenceKey::completedSessionsPrefix + key).toLongLong();
        }
        return total;
    };
    if (model() != plainLoop()) {
        std::printf("the model and the plain loop disagree\n");
        return 2;
    }
    std::printf("%d days of per-day keys\n", days);
    const auto [subject, baseline] = bestOf(200, model, plainLoop);
    return report("load a year (StudyHistoryModel)", subject, baseline, 1.5) ? 0 : 1;
}
