// studymoat-server under load on loopback: requests per second and the 50th and 99th percentile
// latency for an unknown path (404), the AI coach without a session (401) and e-mail code requests,
// each with 1, 16 and 64 clients on keep-alive connections. Every run is bounded in time and in
// count. The server is the real executable, started here on a free port with a fresh database;
// the settings file raises the per-client limits so the run measures serving, not refusals.
//
// Run (Release build):
//   cmake --build build/release --target studymoat_server_load_bench studymoat-server &&
//   build/release/bin/studymoat_server_load_bench [--server PATH] [--seconds N]
//
// Each client connects from its own loopback address (127.0.1.x), as distinct clients would.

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

constexpr long maximumRequestsPerRun = 200'000;

struct Connection
{
    int fd = -1;
    std::string buffer;

    ~Connection() { close(); }
    void close()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        buffer.clear();
    }

    bool open(int client, quint16 port)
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
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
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
        const ssize_t read = ::recv(fd, chunk, sizeof chunk, 0);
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

Outcome run(quint16 port, int clients, RequestMaker make, int expected, double seconds)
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
                if (connection.fd < 0 && !connection.open(client, port)) {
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

quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool serverAnswers(quint16 port)
{
    Connection probe;
    return probe.open(0, port) && probe.exchange(notFoundRequest(0, 0)) == 404;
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
    {
        QFile settings(settingsFile);
        if (!settings.open(QIODevice::WriteOnly))
            return 1;
        // Codes on the console of a development server; limits far above what the run can reach.
        settings.write("[server]\ndev=true\nmaximumConnectionsPerClient=1000\n"
                       "[limits]\ncodesPerClientPerHour=100000000\ncodesPerHour=100000000\n");
    }
    const quint16 port = freePort();
    QProcess process;
    process.setProgram(server);
    process.setArguments({QStringLiteral("--config"), settingsFile, QStringLiteral("--listen"),
                          QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("--database"),
                          root.filePath(QStringLiteral("server.sqlite"))});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted() || !QTest::qWaitFor([port] { return serverAnswers(port); }, 15'000)) {
        std::fprintf(stderr, "The server %s did not start.\n", qPrintable(server));
        return 1;
    }

    struct Path
    {
        const char *name;
        RequestMaker make;
        int expected;
    };
    const Path paths[] = {{"404 unknown path", notFoundRequest, 404},
                          {"401 coach without session", unauthorizedRequest, 401},
                          {"200 e-mail code request", codeRequest, 200}};
    std::printf("%-28s %8s %12s %9s %9s %10s\n", "path", "clients", "requests/s", "p50 ms", "p99 ms", "unexpected");
    for (const Path &path : paths) {
        for (const int clients : {1, 16, 64}) {
            ++runNumber;
            const Outcome outcome = run(port, clients, path.make, path.expected, seconds);
            std::printf("%-28s %8d %12.0f %9.3f %9.3f %10ld\n", path.name, clients, outcome.requestsPerSecond, outcome.p50,
                        outcome.p99, outcome.unexpected);
            std::fflush(stdout);
        }
    }
    process.terminate();
    if (!process.waitForFinished(10'000))
        process.kill();
    return 0;
}
