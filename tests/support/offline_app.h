#pragma once

// A controller with the account flows wired the way the shell wires them, on a backend address where
// nothing answers (the discard port of loopback), so every request fails at once.

#include "account_flows.h"
#include "backend_client.h"
#include "engine_fixture.h"
#include "session_token_store.h"

#include <memory>

namespace studymoat::testing {

struct OfflineApp
{
    EngineFixture fixture;
    std::unique_ptr<GuardController> controller;
    std::unique_ptr<SessionTokenStore> tokens;
    std::unique_ptr<BackendClient> backend;
    std::unique_ptr<AccountFlows> account;

    // `files` are written into the storage folder first, as an earlier run would have left them.
    explicit OfflineApp(BrowserOpener openBrowser, const QByteArray &config = {},
                        const QList<std::pair<QString, QByteArray>> &files = {})
    {
        if (!config.isEmpty())
            fixture.writeFile(QStringLiteral("config.json"), config);
        for (const auto &[name, bytes] : files)
            fixture.writeFile(name, bytes);
        fixture.preferences->setValue(PreferenceKey::backendBaseURL, QStringLiteral("http://127.0.0.1:9/api"));
        controller = fixture.make();
        tokens = std::make_unique<SessionTokenStore>(*fixture.preferences);
        backend = std::make_unique<BackendClient>(*fixture.preferences, *tokens);
        account = std::make_unique<AccountFlows>(*controller, *backend, *tokens, std::move(openBrowser));
    }
};

} // namespace studymoat::testing
