#pragma once

// Direct access to the real Secret Service item the app uses, for tests that check what the store
// holds behind the app's back.

#include "session_token_store.h"

#include <QEventLoop>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <optional>

namespace studymoat::testing {

struct KeyringAnswer
{
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
    bool answered = false;
};

inline KeyringAnswer runKeyringJob(QKeychain::Job *job)
{
    KeyringAnswer answer;
    job->setAutoDelete(false);
    job->setKey(QString(SessionTokenStore::itemName));
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&](QKeychain::Job *finished) {
        answer.answered = true;
        answer.error = finished->error();
        if (auto *read = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
            answer.text = read->textData();
        loop.quit();
    });
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    if (answer.answered)
        delete job;
    return answer;
}

// The token in the store: its text, or nothing when there is no item. A store that does not answer
// fails the calling test.
inline std::optional<QString> keyringToken(bool *ok = nullptr)
{
    const KeyringAnswer answer = runKeyringJob(new QKeychain::ReadPasswordJob(QString(SessionTokenStore::serviceName)));
    if (ok)
        *ok = answer.answered && (answer.error == QKeychain::NoError || answer.error == QKeychain::EntryNotFound);
    if (answer.error != QKeychain::NoError)
        return std::nullopt;
    return answer.text;
}

inline bool setKeyringToken(const QString &token)
{
    auto *job = new QKeychain::WritePasswordJob(QString(SessionTokenStore::serviceName));
    job->setTextData(token);
    const KeyringAnswer answer = runKeyringJob(job);
    return answer.answered && answer.error == QKeychain::NoError;
}

inline bool clearKeyringToken()
{
    const KeyringAnswer answer = runKeyringJob(new QKeychain::DeletePasswordJob(QString(SessionTokenStore::serviceName)));
    return answer.answered && (answer.error == QKeychain::NoError || answer.error == QKeychain::EntryNotFound);
}

// Fails the test when there is no usable Secret Service: these tests must run against the real one.
#define REQUIRE_SECRET_SERVICE()                                                                                \
    do {                                                                                                        \
        QVERIFY2(!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"),                                      \
                 "no D-Bus session bus: run the tests through scripts/test-session.sh");                       \
        QVERIFY2(::studymoat::testing::setKeyringToken(QStringLiteral("probe")) && ::studymoat::testing::clearKeyringToken(), \
                 "the Secret Service does not answer: run the tests through scripts/test-session.sh");         \
    } while (false)

} // namespace studymoat::testing
