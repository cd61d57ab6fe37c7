#pragma once

// A controller over real files in a temporary folder and a real QSettings file, with the system
// services faked.

#include "fake_system.h"
#include "guard_controller.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace studymoat::testing {

struct EngineFixture
{
    QTemporaryDir root;
    ManualClock clock;
    FakeApplications applications;
    FakeIdle idle;
    FakeBrowsers browsers;
    std::unique_ptr<QSettings> preferences;
    QString storageFolder;

    EngineFixture()
    {
        preferences = std::make_unique<QSettings>(root.filePath(QStringLiteral("preferences.ini")), QSettings::IniFormat);
        storageFolder = root.filePath(QStringLiteral("data/Studymoat"));
    }

    GuardServices services()
    {
        GuardServices services;
        services.clock = &clock;
        services.applications = &applications;
        services.idle = &idle;
        services.browsers = &browsers;
        services.preferences = preferences.get();
        services.storageFolder = storageFolder;
        services.startTimer = false;
        return services;
    }

    // The same services with the operating system's real applications and idle source in place of the fakes.
    GuardServices servicesWith(RunningApplications &realApplications, IdleSource &realIdle)
    {
        GuardServices real = services();
        real.applications = &realApplications;
        real.idle = &realIdle;
        return real;
    }

    std::unique_ptr<GuardController> make() { return std::make_unique<GuardController>(services()); }

    QString path(const QString &name) const { return storageFolder + u'/' + name; }

    void writeFile(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(storageFolder);
        QFile file(path(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QByteArray readFile(const QString &name) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }

    QStringList filesInStorage() const
    {
        return QDir(storageFolder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // Services whose storage folder lies below a regular file, so every save fails for real.
    GuardServices servicesWithUnwritableStorage()
    {
        QFile blocker(root.filePath(QStringLiteral("blocker")));
        if (blocker.open(QIODevice::WriteOnly))
            blocker.close();
        GuardServices broken = services();
        broken.storageFolder = blocker.fileName() + QStringLiteral("/Studymoat");
        return broken;
    }

    // Runs the engine for some seconds, the clock moving one second before each tick.
    void tickFor(GuardController &controller, int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            clock.advance(1);
            controller.tick();
        }
    }

    // Settings with these keys and the current preset version, so start-up writes nothing.
    static QByteArray configWith(const QByteArray &keys)
    {
        return "{" + keys + (keys.isEmpty() ? "" : ",") + "\"blocklistPresetVersion\":2}";
    }

    // The event texts without their time stamps, newest first.
    static QStringList eventTexts(const GuardController &controller)
    {
        QStringList texts;
        const QStringList events = controller.events()->rows();
        for (const QString &line : events)
            texts.append(line.section(u' ', 1));
        return texts;
    }
};

} // namespace studymoat::testing
