#pragma once

// A controller over real files with the account layer on top: the real credential store (the
// Secret Service of the test session), the real HTTP client talking to a loopback server, and a
// browser that only records what it was asked to open.

#include "account_flows.h"
#include "backend_client.h"
#include "engine_fixture.h"
#include "keyring_access.h"
#include "localization.h"
#include "loopback_http_server.h"
#include "session_token_store.h"

#include <QDirIterator>
#include <QTest>
#include <QUrlQuery>

#include <memory>

namespace studymoat::testing {

struct AccountFixture : EngineFixture
{
    LoopbackHttpServer server;
    std::unique_ptr<GuardController> controller;
    std::unique_ptr<SessionTokenStore> tokens;
    std::unique_ptr<BackendClient> backend;
    std::unique_ptr<AccountFlows> flows;
    QList<QUrl> opened;

    explicit AccountFixture(bool pointAtServer = true)
    {
        if (pointAtServer)
            preferences->setValue(PreferenceKey::backendBaseURL, server.baseURL());
    }

    // Builds the layers; a test may first arrange preferences, files and the keyring.
    void start()
    {
        controller = make();
        tokens = std::make_unique<SessionTokenStore>(*preferences);
        backend = std::make_unique<BackendClient>(*preferences, *tokens);
        flows = std::make_unique<AccountFlows>(*controller, *backend, *tokens, [this](const QUrl &url) { opened.append(url); });
    }

    ~AccountFixture()
    {
        // Requests still on the network end as cancelled with their client; store jobs still
        // running must not outlive the store they report to.
        flows.reset();
        backend.reset();
        if (tokens)
            QTRY_VERIFY_WITH_TIMEOUT(tokens->unfinishedJobs() == 0, 15'000);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    QString t(const char *key) const { return L10n::t(QString::fromLatin1(key), controller->language()); }

    // Waits until the store has finished writing or removing.
    bool settleStore() const
    {
        return QTest::qWaitFor([this] { return tokens->unfinishedJobs() == 0; }, 15'000);
    }

    // A browser sign-in started the way the user starts it; gives the state the server received.
    QString startBrowserSignIn(const QString &provider = QStringLiteral("google"))
    {
        const qsizetype before = server.requests.size();
        flows->openOAuth(provider);
        if (!QTest::qWaitFor([&] { return server.requests.size() > before; }, 10'000))
            return {};
        const QUrl target(QString::fromLatin1(server.requests.last().target));
        return QUrlQuery(target).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    }

    // True when no file below `folder` contains `secret` in any of the usual encodings.
    static bool noFileContains(const QString &folder, const QString &secret)
    {
        const QList<QByteArray> forms{secret.toUtf8(), QUrl::toPercentEncoding(secret), secret.toUtf8().toBase64()};
        QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = file.readAll();
            for (const QByteArray &form : forms)
                if (bytes.contains(form)) {
                    qWarning("found in %s", qPrintable(file.fileName()));
                    return false;
                }
        }
        return true;
    }
};

} // namespace studymoat::testing
