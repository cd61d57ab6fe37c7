// studymoat-server under load on loopback: requests per second and the 50th and 99th percentile
// latency for an unknown path (404), the AI coach without a session (401) and e-mail code requests,
// each with 1, 16 and 64 clients on keep-alive connections. Every run is bounded in time and in
// count. The server is the real executable, started here on a free port with a fresh database;
// the settings file raises the per-client limits so the run measures serving, not refusals.
// Then the code requests against the 404 path on that server in alternating runs, with their
// ratio (the goal: at least 0.5).
//
// Then the deployments, each against the single SQLite process in the same run, at 16 and 64
// clients: that process behind the shipped nginx site with TLS, and two processes on one database
// of a private PostgreSQL 15 cluster behind nginx with TLS (as root, like the tests: nginx and the
// cluster's user switch need it).
//
// Run (Release build):
//   cmake --build build/release --target studymoat_server_load_bench studymoat-server &&
//   build/release/bin/studymoat_server_load_bench [--server PATH] [--seconds N] [--against-404-only]
//
// Each client connects from its own loopback address (127.0.1.x), as distinct clients would.

#include "nginx_fixture.h"
#include "postgres_cluster.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using studymoat::testing::freePort;

constexpr long maximumRequestsPerRun = 200'000;

// Where the clients connect: the server itself, or nginx with TLS (`tls` then trusts its authority).
struct Target
{
    quint16 port = 0;
    SSL_CTX *tls = nullptr;
};

struct Connection
{
    int fd = -1;
    SSL *tls = nullptr;
    std::string buffer;

    ~Connection() { close(); }
    void close()
    {
        if (tls)
            SSL_free(tls);
        tls = nullptr;
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        buffer.clear();
    }

    bool open(int client, const Target &target)
    {
        if (!connect(client, target.port))
            return false;
        if (!target.tls)
            return true;
        // The certificate is checked against the authority and the name, as the app checks it.
        tls = SSL_new(target.tls);
        SSL_set_fd(tls, fd);
        SSL_set_tlsext_host_name(tls, "localhost");
        SSL_set1_host(tls, "localhost");
        return SSL_connect(tls) == 1;
    }

    bool connect(int client, quint16 port)
    {
        close();
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            return false;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl((127U << 24) | (1U << 8) | unsigned(1 + client % 250));
        if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0)
            return false;
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(fd, reinterpret_cast<sockaddr *>(&remote), sizeof remote) == 0;
    }

    // Sends one request and reads its reply; the HTTP status, 0 when the connection failed.
    int exchange(const std::string &request)
    {
        const bool sent = tls ? SSL_write(tls, request.data(), int(request.size())) == int(request.size())
                              : ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
        if (!sent)
            return 0;
        size_t headerEnd;
        while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return 0;
        const int status = buffer.size() > 12 ? std::atoi(buffer.c_str() + 9) : 0;
        size_t length = 0;
        std::string headers = buffer.substr(0, headerEnd);
        std::transform(headers.begin(), headers.end(), headers.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        if (const size_t at = headers.find("content-length:"); at != std::string::npos)
            length = size_t(std::atol(headers.c_str() + at + 15));
        while (buffer.size() < headerEnd + 4 + length)
            if (!fill())
                return 0;
        const bool closing = headers.find("connection: close") != std::string::npos;
        buffer.erase(0, headerEnd + 4 + length);
        if (closing)
            close();
        return status;
    }

private:
    bool fill()
    {
        char chunk[16384];
        const ssize_t read = tls ? SSL_read(tls, chunk, int(sizeof chunk)) : ::recv(fd, chunk, sizeof chunk, 0);
        if (read <= 0)
            return false;
        buffer.append(chunk, size_t(read));
        return true;
    }
};

struct Outcome
{
    double requestsPerSecond = 0;
    double p50 = 0; // milliseconds
    double p99 = 0;
    long requests = 0;
    long unexpected = 0;
};

using RequestMaker = std::string (*)(int client, long number);

std::string notFoundRequest(int, long)
{
    return "GET /api/not-here HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string unauthorizedRequest(int, long)
{
    static const std::string body = R"({"topic":"Limits","language":"en","progress":"none"})";
    return "POST /api/ai/suggestions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Every run gets addresses of its own, so no address meets its own limit.
std::atomic<int> runNumber{0};

std::string codeRequest(int client, long number)
{
    const std::string body = R"({"email":"load-)" + std::to_string(runNumber.load()) + '-' + std::to_string(client) + '-'
        + std::to_string(number) + R"(@example.com"})";
    return "POST /api/auth/email/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

Outcome run(const Target &target, int clients, RequestMaker make, int expected, double seconds)
{
    std::atomic<long> issued{0};
    std::atomic<long> unexpected{0};
    std::vector<std::vector<double>> latencies{size_t(clients)};
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    const Clock::time_point started = Clock::now();
    std::vector<std::thread> threads;
    for (int client = 0; client < clients; ++client) {
        threads.emplace_back([&, client] {
            Connection connection;
            long number = 0;
            while (Clock::now() < end && issued.fetch_add(1) < maximumRequestsPerRun) {
                if (connection.fd < 0 && !connection.open(client, target)) {
                    ++unexpected;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    continue;
                }
                const Clock::time_point sent = Clock::now();
                const int status = connection.exchange(make(client, number++));
                latencies[size_t(client)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                if (status != expected) {
                    ++unexpected;
                    connection.close();
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();

    std::vector<double> all;
    for (const std::vector<double> &one : latencies)
        all.insert(all.end(), one.begin(), one.end());
    std::sort(all.begin(), all.end());
    Outcome outcome;
    outcome.requests = long(all.size());
    outcome.unexpected = unexpected;
    outcome.requestsPerSecond = double(all.size()) / elapsed;
    if (!all.empty()) {
        outcome.p50 = all[all.size() / 2];
        outcome.p99 = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return outcome;
}

bool serverAnswers(const Target &target)
{
    Connection probe;
    return probe.open(0, target) && probe.exchange(notFoundRequest(0, 0)) == 404;
}

// Codes on the console of a development server; limits far above what the run can reach.
constexpr const char *loadSettings = "[server]\ndev=true\nmaximumConnectionsPerClient=1000\ntrustedProxies=127.0.0.1\n"
                                     "[limits]\ncodesPerClientPerHour=100000000\ncodesPerNetworkPerHour=100000000\ncodesPerHour=100000000\n";

// The server executable on `port`; false when it did not come up.
bool startServer(QProcess &process, const QString &program, const QStringList &arguments, quint16 port)
{
    process.setProgram(program);
    process.setArguments(arguments + QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                                                 QStringLiteral("--metrics-listen"), QStringLiteral("127.0.0.1:0")});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    return process.waitForStarted() && QTest::qWaitFor([port] { return serverAnswers({port}); }, 30'000);
}

void stopServer(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(10'000))
        process.kill();
    process.waitForFinished(5'000);
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    QString server = QCoreApplication::applicationDirPath() + QStringLiteral("/studymoat-server");
    double seconds = 2.0;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == u"--server")
            server = arguments[i + 1];
        else if (arguments[i] == u"--seconds")
            seconds = std::clamp(arguments[i + 1].toDouble(), 0.2, 30.0);
    }

    QTemporaryDir root;
    const QString settingsFile = root.filePath(QStringLiteral("server.ini"));
    if (!writeFile(settingsFile, loadSettings))
        return 1;
    const quint16 port = freePort();
    QProcess process;
    if (!startServer(process, server, {QStringLiteral("--config"), settingsFile, QStringLiteral("--database"),
                                       root.filePath(QStringLiteral("server.sqlite"))},
                     port)) {
        std::fprintf(stderr, "The server %s did not start.\n", qPrintable(server));
        return 1;
    }
    const Target direct{port};

    struct Path
    {
        const char *name;
        RequestMaker make;
        int expected;
    };
    const Path paths[] = {{"404 unknown path", notFoundRequest, 404},
                          {"401 coach without session", unauthorizedRequest, 401},
                          {"200 e-mail code request", codeRequest, 200}};
    // The code request against the 404 path on the same server, in alternating runs so that both
    // see the same machine; the median of each.
    const auto compareWithNotFound = [&] {
        constexpr int rounds = 5;
        std::printf("\nE-mail code requests against the 404 path, %d alternating runs of %.1f s each, medians\n", rounds, seconds / 2);
        std::printf("%8s %16s %16s %7s\n", "clients", "404 requests/s", "code requests/s", "ratio");
        bool met = true;
        for (const int clients : {16, 64}) {
            std::vector<double> notFound;
            std::vector<double> codes;
            long unexpected = 0;
            for (int round = 0; round < rounds; ++round) {
                ++runNumber;
                const Outcome baseline = run(direct, clients, paths[0].make, paths[0].expected, seconds / 2);
                ++runNumber;
                const Outcome code = run(direct, clients, paths[2].make, paths[2].expected, seconds / 2);
                notFound.push_back(baseline.requestsPerSecond);
                codes.push_back(code.requestsPerSecond);
                unexpected += baseline.unexpected + code.unexpected;
            }
            const auto median = [](std::vector<double> values) {
                std::sort(values.begin(), values.end());
                return values[values.size() / 2];
            };
            const double ratio = median(codes) / std::max(median(notFound), 1.0);
            met = met && ratio >= 0.5 && unexpected == 0;
            std::printf("%8d %16.0f %16.0f %7.2f%s\n", clients, median(notFound), median(codes), ratio,
                        unexpected ? "  (unexpected replies)" : "");
        }
        std::printf("goal: code requests at least 0.50 of the 404 path: %s\n", met ? "met" : "MISSED");
        std::fflush(stdout);
    };
    if (arguments.contains(QStringLiteral("--against-404-only"))) {
        compareWithNotFound();
        stopServer(process);
        return 0;
    }

    std::printf("%-28s %8s %12s %9s %9s %10s\n", "path", "clients", "requests/s", "p50 ms", "p99 ms", "unexpected");
    for (const Path &path : paths) {
        for (const int clients : {1, 16, 64}) {
            ++runNumber;
            const Outcome outcome = run(direct, clients, path.make, path.expected, seconds);
            std::printf("%-28s %8d %12.0f %9.3f %9.3f %10ld\n", path.name, clients, outcome.requestsPerSecond, outcome.p50,
                        outcome.p99, outcome.unexpected);
            std::fflush(stdout);
        }
    }

    compareWithNotFound();

    if (::geteuid() != 0) {
        std::printf("\nThe deployments (nginx, PostgreSQL) need root, as in the tests: skipped.\n");
        stopServer(process);
        return 0;
    }
    using namespace studymoat::testing;
    // nginx with TLS in front of the single SQLite process.
    QString log;
    QDir single(root.filePath(QStringLiteral("nginx-sqlite")));
    QDir().mkpath(single.path());
    if (makeCertificates(single, &log).size() != 1) {
        std::fprintf(stderr, "No certificates: %s\n", qPrintable(log));
        return 1;
    }
    // Workers as a deployment would have them, so the proxy is not what limits the servers.
    constexpr int nginxWorkers = 4;
    Nginx singleProxy;
    singleProxy.workers = nginxWorkers;
    if (const QString problem = singleProxy.start(single, {port}); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }
    // Two processes on one PostgreSQL database, nginx with TLS in front of both.
    PostgresCluster cluster;
    if (const QString problem = cluster.start(); !problem.isEmpty() || !cluster.createDatabase(QStringLiteral("load"))) {
        std::fprintf(stderr, "PostgreSQL did not start: %s\n", qPrintable(problem));
        return 1;
    }
    const studymoat::server::PostgresConfig database = cluster.config(QStringLiteral("load"));
    const QString postgresSettings = root.filePath(QStringLiteral("postgres.ini"));
    if (!writeFile(postgresSettings, QByteArray(loadSettings)
                                         + QStringLiteral("[database]\ndriver=postgresql\nhost=%1\nport=%2\nname=%3\nuser=%4\npasswordFile=%5\n")
                                               .arg(database.host)
                                               .arg(database.port)
                                               .arg(database.name, database.user, database.passwordFile)
                                               .toUtf8()))
        return 1;
    QProcess shared[2];
    QList<quint16> sharedPorts;
    for (QProcess &one : shared) {
        sharedPorts.append(freePort());
        if (!startServer(one, server, {QStringLiteral("--config"), postgresSettings, QStringLiteral("--database"),
                                       root.filePath(QStringLiteral("postgres-state/unused.sqlite"))},
                         sharedPorts.last())) {
            std::fprintf(stderr, "A server on PostgreSQL did not start.\n");
            return 1;
        }
    }
    QDir pair(root.filePath(QStringLiteral("nginx-postgres")));
    QDir().mkpath(pair.path());
    makeCertificates(pair, &log);
    Nginx pairProxy;
    pairProxy.workers = nginxWorkers;
    if (const QString problem = pairProxy.start(pair, sharedPorts); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }

    SSL_CTX *singleTls = SSL_CTX_new(TLS_client_method());
    SSL_CTX *pairTls = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(singleTls, qPrintable(single.filePath(QStringLiteral("ca.pem"))), nullptr);
    SSL_CTX_load_verify_locations(pairTls, qPrintable(pair.filePath(QStringLiteral("ca.pem"))), nullptr);
    SSL_CTX_set_verify(singleTls, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_verify(pairTls, SSL_VERIFY_PEER, nullptr);
    const Target throughNginx{singleProxy.httpsPort, singleTls};
    const Target scaledOut{pairProxy.httpsPort, pairTls};
    if (!serverAnswers(throughNginx) || !serverAnswers(scaledOut)) {
        std::fprintf(stderr, "nginx does not pass requests on.\n");
        return 1;
    }

    struct Setup
    {
        const char *name;
        Target target;
    };
    const Setup setups[] = {{"1 SQLite process, nginx TLS", throughNginx}, {"2 on PostgreSQL, nginx TLS", scaledOut}};
    std::printf("\nDeployments against the single SQLite process (baseline) in the same run; ratio = requests/s over the baseline's\n");
    std::printf("%-28s %-30s %8s %12s %9s %9s %7s %10s\n", "path", "setup", "clients", "requests/s", "p50 ms", "p99 ms",
                "ratio", "unexpected");
    for (const Path &path : {paths[0], paths[2]}) {
        for (const int clients : {16, 64}) {
            ++runNumber;
            const Outcome baseline = run(direct, clients, path.make, path.expected, seconds);
            std::printf("%-28s %-30s %8d %12.0f %9.3f %9.3f %7s %10ld\n", path.name, "1 SQLite process (baseline)", clients,
                        baseline.requestsPerSecond, baseline.p50, baseline.p99, "1.00", baseline.unexpected);
            for (const Setup &setup : setups) {
                ++runNumber;
                const Outcome outcome = run(setup.target, clients, path.make, path.expected, seconds);
                std::printf("%-28s %-30s %8d %12.0f %9.3f %9.3f %7.2f %10ld\n", path.name, setup.name, clients,
                            outcome.requestsPerSecond, outcome.p50, outcome.p99,
                            outcome.requestsPerSecond / std::max(baseline.requestsPerSecond, 1.0), outcome.unexpected);
            }
            std::fflush(stdout);
        }
    }
    SSL_CTX_free(singleTls);
    SSL_CTX_free(pairTls);
    for (QProcess &one : shared)
        stopServer(one);
    stopServer(process);
    return 0;
}
