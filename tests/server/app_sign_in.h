#pragma once

// The app signing in by e-mail against a server executable that prints its codes (--dev): the user's
// steps through the app's own flows, waited for with generous time-outs.

#include "account_fixture.h"
#include "server_process.h"

#include <QRegularExpression>

namespace studymoat::testing {

// Empty when the app is signed in as `mailbox` (the canonical address); otherwise the step that failed.
// The code is looked for on the consoles of all of `servers`, the processes behind one address.
inline QString appSignsInWithPrintedCode(AccountFixture &f, const QList<const ChildProcess *> &servers, const QString &typed,
                                         const QString &mailbox)
{
    f.flows->setEmailText(typed);
    f.flows->requestEmailCode();
    if (!QTest::qWaitFor([&] { return f.flows->statusText() == f.t("code_sent"); }, 15'000))
        return QStringLiteral("no code was sent: ") + f.flows->statusText();
    const QString codeLine = QStringLiteral("^Verification code for %1: (\\d{6})$").arg(QRegularExpression::escape(mailbox));
    const auto printed = [&] {
        for (const ChildProcess *server : servers)
            if (const QString code = server->find(codeLine); !code.isEmpty())
                return code;
        return QString();
    };
    if (!QTest::qWaitFor([&] { return !printed().isEmpty(); }, 15'000))
        return QStringLiteral("the server printed no code");
    f.flows->setCodeText(printed());
    f.flows->verifyEmailCode();
    if (!QTest::qWaitFor([&] { return f.flows->accessMode() == AccountFlows::AccessMode::account; }, 15'000))
        return QStringLiteral("not signed in: ") + f.flows->statusText();
    if (f.flows->statusText() != f.t("signed_in") || f.flows->signedInEmail() != std::optional<QString>(mailbox))
        return QStringLiteral("signed in as %1 with \"%2\"").arg(f.flows->signedInEmail().value_or(QString()),
                                                               f.flows->statusText());
    return f.settleStore() ? QString() : QStringLiteral("the token was not stored");
}

inline QString appSignsInWithPrintedCode(AccountFixture &f, const ChildProcess &server, const QString &typed,
                                         const QString &mailbox)
{
    return appSignsInWithPrintedCode(f, QList<const ChildProcess *>{&server}, typed, mailbox);
}

} // namespace studymoat::testing
