// Runs the interface tests: each tests/ui/tst_*.qml file is one CTest test that runs this program
// with "-input" set to that file. The views get real controllers over temporary folders and real
// settings files; only processes, idle time, browser tabs and time are faked.

#include "guard_controller.h"
#include "offline_app.h"
#include "ui_texts.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest/quicktest.h>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QCryptographicHash>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

Q_IMPORT_QML_PLUGIN(Studymoat_UIPlugin)

using namespace studymoat;
using namespace studymoat::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A QML warning means a broken binding or a wrong name in a view: the run fails for it.
bool qmlWarningSeen = false;

struct HarnessEntry
{
    explicit HarnessEntry(BrowserOpener openBrowser) : app(std::move(openBrowser)) {}
    OfflineApp app;
    EngineFixture &fixture = app.fixture;
    qint32 nextPid = 5000;
};

} // namespace

// Test-side control of the faked parts of the world, for the QML tests.
class Harness : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    Q_INVOKABLE studymoat::GuardController *newController()
    {
        auto entry = std::make_unique<HarnessEntry>([this](const QUrl &url) { m_openedUrls.append(url.toString()); });
        GuardController *controller = entry->app.controller.get();
        QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
        QQmlEngine::setObjectOwnership(entry->app.account.get(), QQmlEngine::CppOwnership);
        // The interface's texts are in the language of the newest controller.
        qml::UiTexts::follow(controller->settings());
        m_entries.push_back(std::move(entry));
        return controller;
    }

    Q_INVOKABLE studymoat::AccountFlows *newAccount(studymoat::GuardController *controller)
    {
        HarnessEntry *entry = entryOf(controller);
        return entry ? entry->app.account.get() : nullptr;
    }

    Q_INVOKABLE QStringList openedUrls() const { return m_openedUrls; }

    // A language made here from the English catalogue and added the way any catalogue file is:
    // every text 40 % longer, in accented letters and between brackets ("Start Study" reads
    // "[Šţåŕţ Šţüðý ·····]"), so that a view too tight for a longer language shows it.
    Q_INVOKABLE int pseudoLanguage()
    {
        if (!m_pseudoLanguage) {
            QFile english(QStringLiteral(":/studymoat/texts/en.json"));
            if (!english.open(QIODevice::ReadOnly))
                qFatal("The English texts cannot be read");
            QJsonObject catalogue = QJsonDocument::fromJson(english.readAll()).object();
            QJsonObject texts = catalogue.value(u"texts").toObject();
            for (auto entry = texts.begin(); entry != texts.end(); ++entry) {
                // A date pattern is not a text to read.
                if (entry.key().endsWith(u"_format"))
                    continue;
                if (entry.value().isString()) {
                    entry.value() = pseudoText(entry.value().toString());
                } else {
                    QJsonObject forms = entry.value().toObject();
                    for (auto form = forms.begin(); form != forms.end(); ++form)
                        form.value() = pseudoText(form.value().toString());
                    entry.value() = forms;
                }
            }
            catalogue.insert(u"language", u"qps"_s);
            catalogue.insert(u"label", u"ÞŠÉ"_s);
            catalogue.insert(u"name", u"Pseudo"_s);
            catalogue.insert(u"texts", texts);
            QFile file(m_folder.filePath(QStringLiteral("qps.json")));
            if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(catalogue).toJson()) < 0)
                qFatal("The pseudo-language cannot be written");
            file.close();
            file.open(QIODevice::ReadOnly);
            QString error;
            m_pseudoLanguage = L10n::addCatalogue(file.readAll(), &error);
            if (!m_pseudoLanguage)
                qFatal("The pseudo-language does not load: %s", qPrintable(error));
        }
        return int(*m_pseudoLanguage);
    }

    // Where the layout test saves what it rendered, for a person to look at; empty: nowhere.
    Q_INVOKABLE QString screenshotFolder() const { return qEnvironmentVariable("STUDYMOAT_UI_SCREENSHOTS"); }

    // The window as the screen shows it (read back from the display server, not drawn again), a
    // digest of its pixels, and the picture saved; empty or false without a window on a screen.
    Q_INVOKABLE QString screenFingerprint(QObject *window) const
    {
        const QImage image = screenOf(window);
        if (image.isNull())
            return {};
        return QString::fromLatin1(QCryptographicHash::hash(
            QByteArrayView(image.constBits(), image.sizeInBytes()), QCryptographicHash::Sha256).toHex());
    }
    Q_INVOKABLE bool saveScreen(QObject *window, const QString &path) const
    {
        const QImage image = screenOf(window);
        return !image.isNull() && QDir().mkpath(QFileInfo(path).path()) && image.save(path);
    }

    // Account mode without a server round trip, for views that behave differently when signed in.
    Q_INVOKABLE void setAccessMode(studymoat::GuardController *controller, int mode)
    {
        if (HarnessEntry *entry = entryOf(controller))
            entry->app.account->setAccessMode(AccountFlows::AccessMode(mode));
    }

    // The clock moves one second before each tick, as the timer would.
    Q_INVOKABLE void tick(studymoat::GuardController *controller, int seconds = 1)
    {
        if (HarnessEntry *entry = entryOf(controller))
            entry->fixture.tickFor(*controller, seconds);
    }

    Q_INVOKABLE void setFrontmost(studymoat::GuardController *controller, const QString &name)
    {
        if (HarnessEntry *entry = entryOf(controller))
            entry->fixture.applications.bringToFront(FakeApplications::app(entry->nextPid++, name));
    }

    Q_INVOKABLE void setFrontmostNotice(studymoat::GuardController *controller, const QString &english, const QString &russian)
    {
        if (HarnessEntry *entry = entryOf(controller)) {
            entry->fixture.applications.noticeEnglish = english;
            entry->fixture.applications.noticeRussian = russian;
        }
    }

    Q_INVOKABLE void setIdle(studymoat::GuardController *controller, qint64 seconds)
    {
        if (HarnessEntry *entry = entryOf(controller))
            entry->fixture.idle.seconds = seconds;
    }

    Q_INVOKABLE void addRunning(studymoat::GuardController *controller, const QString &name)
    {
        if (HarnessEntry *entry = entryOf(controller))
            entry->fixture.applications.running.append(FakeApplications::app(entry->nextPid++, name));
    }

    // Stored study figures of a past day, as an earlier run left them; views read them when created.
    Q_INVOKABLE void storeStudyDay(studymoat::GuardController *controller, int daysAgo, qint64 seconds, qint64 sessions)
    {
        if (HarnessEntry *entry = entryOf(controller)) {
            const QString day = entry->fixture.clock.now().date().addDays(-daysAgo).toString(Qt::ISODate);
            entry->fixture.preferences->setValue(PreferenceKey::studySecondsPrefix + day, seconds);
            entry->fixture.preferences->setValue(PreferenceKey::completedSessionsPrefix + day, sessions);
        }
    }

    // A regular file where the storage folder should be, so every save from now on fails for real.
    Q_INVOKABLE void blockStorage(studymoat::GuardController *controller)
    {
        if (HarnessEntry *entry = entryOf(controller)) {
            QDir(entry->fixture.storageFolder).removeRecursively();
            QDir().mkpath(QFileInfo(entry->fixture.storageFolder).path());
            QFile blocker(entry->fixture.storageFolder);
            if (blocker.open(QIODevice::WriteOnly))
                blocker.close();
        }
    }

private:
    static QImage screenOf(QObject *object)
    {
        auto *window = qobject_cast<QWindow *>(object);
        if (!window || !window->screen() || !window->isExposed())
            return {};
        return window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    }

    static QString pseudoText(const QString &text)
    {
        static const QHash<QChar, QChar> accented = [] {
            const QString plain = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
            const QString marked = QStringLiteral("åƀçðéƒĝĥîĵķļɱñöþǫŕšţüṽŵẋýžÅƁÇÐÉƑĜĤÎĴĶĻṀÑÖÞǪŔŠŢÜṼŴẊÝŽ");
            QHash<QChar, QChar> map;
            for (qsizetype i = 0; i < plain.size(); ++i)
                map.insert(plain.at(i), marked.at(i));
            return map;
        }();
        QString result = QStringLiteral("[");
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            // Placeholders stay as they are for the program to fill.
            if (c == u'%' && i + 1 < text.size()) {
                result += text.mid(i, 2);
                ++i;
                continue;
            }
            result += accented.value(c, c);
        }
        const qsizetype padding = (text.size() * 4 + 9) / 10;
        return result + u' ' + QString(padding, QChar(0x00B7)) + u']';
    }

    HarnessEntry *entryOf(GuardController *controller) const
    {
        for (const auto &entry : m_entries)
            if (entry->app.controller.get() == controller)
                return entry.get();
        return nullptr;
    }

    std::vector<std::unique_ptr<HarnessEntry>> m_entries;
    QStringList m_openedUrls;
    QTemporaryDir m_folder;
    std::optional<AppLanguage> m_pseudoLanguage;
};

class Setup : public QObject
{
    Q_OBJECT

public:
    Setup() = default;

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        // Every engine reports its warnings (binding errors, unknown names, type errors) here too.
        QObject::connect(engine, &QQmlEngine::warnings, this, [](const QList<QQmlError> &warnings) {
            if (!warnings.isEmpty())
                qmlWarningSeen = true;
        });
        // Where the built-in interface module lives (not a default import path before Qt 6.5).
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        if (!m_harness) {
            m_harness = new Harness(this);
            qmlRegisterSingletonInstance("Studymoat.Testing", 1, 0, "Harness", m_harness);
        }
    }

    void cleanupTestCase()
    {
        if (qmlWarningSeen) {
            std::fputs("FAIL: the views printed QML warnings (see above)\n", stderr);
            std::fflush(stderr);
            std::_Exit(1);
        }
    }

private:
    Harness *m_harness = nullptr;
};

QUICK_TEST_MAIN_WITH_SETUP(studymoat_ui, Setup)

#include "tst_ui_main.moc"
