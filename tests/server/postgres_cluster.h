#pragma once

// A private PostgreSQL 15 cluster for one test: initdb into a temporary folder and the postmaster
// as a child process, both as the unprivileged user nobody (they refuse to run as root), on
// 127.0.0.1 and a free port, its Unix socket in its own folder. The superuser and the server's
// role sign in with passwords (SCRAM) over TCP, the way a deployment reaches its database.

#include "server_process.h"
#include "server_store.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>
#include <unistd.h>

namespace studymoat::testing {

class PostgresCluster
{
public:
    static constexpr uid_t user = 65534;
    static inline const QString bin = QStringLiteral("/usr/lib/postgresql/15/bin");
    // The role the servers sign in as: it owns its databases and nothing else.
    static inline const QString role = QStringLiteral("studymoat_server");

    quint16 port = 0;

    ~PostgresCluster() { stop(); }

    // Empty when the cluster runs; otherwise what went wrong.
    QString start()
    {
        if (!m_root.isValid())
            return QStringLiteral("no temporary folder");
        // nobody passes through the root-owned folder to the one it owns, and sees nothing else.
        QFile::setPermissions(m_root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);
        const QString own = m_root.filePath(QStringLiteral("cluster"));
        if (!QDir().mkpath(own) || ::chown(QFile::encodeName(own).constData(), user, user) != 0)
            return QStringLiteral("cannot prepare %1").arg(own);
        m_superPassword = QUuid::createUuid().toString(QUuid::Id128);
        m_rolePassword = QUuid::createUuid().toString(QUuid::Id128);
        const QString superFile = own + QStringLiteral("/superuser-password");
        if (!writeFile(superFile, m_superPassword) || ::chown(QFile::encodeName(superFile).constData(), user, user) != 0)
            return QStringLiteral("cannot write the superuser's password");
        // The server's copy: owned by the server's user (root here), 0600.
        passwordFile = m_root.filePath(QStringLiteral("server-password"));
        if (!writeFile(passwordFile, m_rolePassword))
            return QStringLiteral("cannot write the server's password");

        m_data = own + QStringLiteral("/data");
        const ToolResult made = asUser(bin + QStringLiteral("/initdb"),
                                       {QStringLiteral("-D"), m_data, QStringLiteral("-U"), QStringLiteral("postgres"),
                                        QStringLiteral("--pwfile=") + superFile, QStringLiteral("--auth-host=scram-sha-256"),
                                        QStringLiteral("--auth-local=scram-sha-256"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                                        QStringLiteral("--no-locale"), QStringLiteral("--no-sync")});
        if (made.exitCode != 0)
            return QStringLiteral("initdb failed: ") + QString::fromUtf8(made.output);

        // A port taken between asking and binding: try again with another.
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = freePort();
            const QString output = launch();
            if (output.isEmpty())
                return superuserRuns(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, m_rolePassword));
            if (!output.contains(QStringLiteral("could not bind")))
                return QStringLiteral("postgres did not start: ") + output;
        }
        return QStringLiteral("postgres found no free port");
    }

    // A fast shutdown and a new start on the same port: every connection to it ends.
    QString restart()
    {
        stop();
        const QString output = launch();
        return output.isEmpty() ? QString() : QStringLiteral("postgres did not start again: ") + output;
    }

    // Ends the postmaster and its backends: a fast shutdown, the child process's end otherwise. The
    // event loop runs meanwhile, so servers in this process go on answering (and failing) requests.
    void stop()
    {
        if (m_postmaster && !m_postmaster->hasExited()) {
            QProcess pgCtl;
            pgCtl.setProcessChannelMode(QProcess::MergedChannels);
            pgCtl.start(QStringLiteral("setpriv"),
                        userArguments() + QStringList{bin + QStringLiteral("/pg_ctl"), QStringLiteral("stop"), QStringLiteral("-D"),
                                                      m_data, QStringLiteral("-m"), QStringLiteral("fast"), QStringLiteral("-w"),
                                                      QStringLiteral("-t"), QStringLiteral("30")});
            if (!QTest::qWaitFor([&] { return pgCtl.state() == QProcess::NotRunning; }, 60'000))
                pgCtl.kill();
            pgCtl.waitForFinished(5'000);
        }
        m_postmaster.reset();
    }

    // A new, empty database the server's role owns. Copied as files: through the write-ahead log (the
    // default) a test making a database per fixture takes longer.
    bool createDatabase(const QString &name)
    {
        const QString problem = superuserRuns(QStringLiteral("CREATE DATABASE %1 OWNER %2 STRATEGY FILE_COPY").arg(name, role));
        if (!problem.isEmpty())
            qWarning("%s", qPrintable(problem));
        return problem.isEmpty();
    }

    // Where the server finds `database` and how it signs in there.
    server::PostgresConfig config(const QString &database) const
    {
        server::PostgresConfig config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = port;
        config.name = database;
        config.user = role;
        config.passwordFile = passwordFile;
        return config;
    }

    // A connection of the test's own to `database` as the server's role, under `name`; the caller
    // closes it and removes `name`.
    QSqlDatabase connect(const QString &name, const QString &database, bool asSuperuser = false) const
    {
        QSqlDatabase connection = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        connection.setHostName(QStringLiteral("127.0.0.1"));
        connection.setPort(port);
        connection.setDatabaseName(database);
        connection.setUserName(asSuperuser ? QStringLiteral("postgres") : role);
        connection.setPassword(asSuperuser ? m_superPassword : m_rolePassword);
        if (!connection.open())
            qWarning("cannot connect to %s: %s", qPrintable(database), qPrintable(connection.lastError().text()));
        return connection;
    }

    // The cluster's log so far.
    QString log() const { return m_postmaster ? m_postmaster->lines.join(u'\n') : QString(); }

    QString passwordFile;

private:
    // The postmaster on `port`: empty once it accepts connections, otherwise its output.
    QString launch()
    {
        const QString own = m_root.filePath(QStringLiteral("cluster"));
        m_postmaster = std::make_unique<ChildProcess>();
        // Durability is not under test; without it a test does not wait for the disk.
        m_postmaster->start(QStringLiteral("setpriv"),
                            userArguments() + QStringList{bin + QStringLiteral("/postgres"), QStringLiteral("-D"), m_data,
                                                          QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                                          QString::number(port), QStringLiteral("-k"), own, QStringLiteral("-c"),
                                                          QStringLiteral("fsync=off"), QStringLiteral("-c"),
                                                          QStringLiteral("synchronous_commit=off"), QStringLiteral("-c"),
                                                          QStringLiteral("full_page_writes=off"), QStringLiteral("-c"),
                                                          QStringLiteral("max_connections=200")},
                            QProcessEnvironment::systemEnvironment(), true);
        const QString ready = QStringLiteral("(ready to accept connections)");
        const bool settled = QTest::qWaitFor([&] { return m_postmaster->hasExited() || !m_postmaster->find(ready).isEmpty(); },
                                             60'000);
        if (settled && !m_postmaster->hasExited())
            return {};
        const QString output = m_postmaster->lines.join(u'\n');
        m_postmaster.reset();
        return output.isEmpty() ? QStringLiteral("no output") : output;
    }

    static QStringList userArguments()
    {
        return {QStringLiteral("--reuid=%1").arg(user), QStringLiteral("--regid=%1").arg(user), QStringLiteral("--clear-groups"),
                QStringLiteral("--pdeathsig=KILL"), QStringLiteral("--")};
    }

    static ToolResult asUser(const QString &program, const QStringList &arguments)
    {
        return runTool(QStringLiteral("setpriv"), userArguments() + QStringList{program} + arguments, 120'000);
    }

    static bool writeFile(const QString &path, const QString &text)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFile::ReadOwner | QFile::WriteOwner)
            && file.write(text.toUtf8() + '\n') > 0;
    }

    // Empty when `statement` ran as the superuser; otherwise its error.
    QString superuserRuns(const QString &statement) const
    {
        const QString name = QStringLiteral("cluster-admin-") + QUuid::createUuid().toString(QUuid::Id128);
        QString problem;
        {
            QSqlDatabase admin = connect(name, QStringLiteral("postgres"), true);
            QSqlQuery query(admin);
            if (!admin.isOpen())
                problem = admin.lastError().text();
            else if (!query.exec(statement))
                problem = query.lastError().text();
            admin.close();
        }
        QSqlDatabase::removeDatabase(name);
        return problem;
    }

    QTemporaryDir m_root;
    QString m_data;
    QString m_superPassword;
    QString m_rolePassword;
    std::unique_ptr<ChildProcess> m_postmaster;
};

} // namespace studymoat::testing
