#pragma once

// The app signing in by e-mail against a server executable that prints its codes (--dev): the user's
// steps through the app's own flows, waited for with generous time-outs.

#include "account_fixture.h"
#include "server_process.h"

#include <QRegularExpression>

namespace studymoat::testing {

// Empty when the app is signed in as `mailbox` (the canonical address); otherwise the step that failed.
inline QString appSignsInWithPrintedCode(AccountFixture &f, const ChildProcess &server, const QString &typed,
                                         const QString &mailbox)
{
    f.controller->setAuthEmailText(typed);
    f.flows->requestEmailCode();
    if (!QTest::qWaitFor([&] { return f.controller->authStatusText() == f.t("code_sent"); }, 15'000))
        return QStringLiteral("no code was sent: ") + f.controller->authStatusText();
    const QString codeLine = QStringLiteral("^Verification code for %1: (\\d{6})$").arg(QRegularExpression::escape(mailbox));
    if (!QTest::qWaitFor([&] { return !server.find(codeLine).isEmpty(); }, 15'000))
        return QStringLiteral("the server printed no code");
    f.controller->setAuthCodeText(server.find(codeLine));
    f.flows->verifyEmailCode();
    if (!QTest::qWaitFor([&] { return f.controller->accessMode() == GuardController::AccessMode::account; }, 15'000))
        return QStringLiteral("not signed in: ") + f.controller->authStatusText();
    if (f.controller->authStatusText() != f.t("signed_in") || f.controller->signedInEmail() != std::optional<QString>(mailbox))
        return QStringLiteral("signed in as %1 with \"%2\"").arg(f.controller->signedInEmail().value_or(QString()),
                                                               f.controller->authStatusText());
    return f.settleStore() ? QString() : QStringLiteral("the token was not stored");
}

} // namespace studymoat::testing
