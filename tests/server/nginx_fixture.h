#pragma once

// The shipped nginx site in front of server executables on loopback, with TLS from a throwaway
// certificate authority: what the deployment tests and the load benchmark run.

#include "certificates.h"
#include "server_fixture.h"
#include "server_process.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <memory>

namespace studymoat::testing {

using namespace Qt::Literals::StringLiterals;

// nginx with the shipped site, its listeners and upstream moved to the given loopback ports.
class Nginx
{
public:
    quint16 httpsPort = 0;
    quint16 httpPort = 0;
    int workers = 1;

    // Empty when it runs; otherwise what went wrong. Requests go to the upstreams in turn.
    QString start(const QDir &folder, const QList<quint16> &upstreamPorts)
    {
        QString upstreams;
        for (const quint16 port : upstreamPorts)
            upstreams += u"server 127.0.0.1:%1;\n    "_s.arg(port);
        upstreams.chop(5);
        QString site = readText(QStringLiteral(STUDYMOAT_DEPLOY_DIR "/nginx-studymoat-server.conf"));
        const QList<std::pair<QString, QString>> edits{
            {u"    listen [::]:80;\n"_s, QString()},
            {u"    listen [::]:443 ssl http2;\n"_s, QString()},
            {u"listen 80;"_s, u"listen 127.0.0.1:@HTTP@;"_s},
            {u"listen 443 ssl http2;"_s, u"listen 127.0.0.1:@HTTPS@ ssl http2;"_s},
            {u"server 127.0.0.1:8787;"_s, upstreams},
            {u"/etc/ssl/certs/studymoat.example.pem"_s, folder.filePath(u"site.pem"_s)},
            {u"/etc/ssl/private/studymoat.example.key"_s, folder.filePath(u"site.key"_s)},
            {u"server_name studymoat.example;"_s, u"server_name localhost;"_s},
        };
        for (const auto &[from, to] : edits) {
            if (!site.contains(from))
                return u"the site file no longer has: "_s + from;
            site.replace(from, to);
        }
        // Workers run as root here, so the temporary folders of this test stay private.
        const QString main = uR"(daemon off;
user root;
worker_processes %2;
pid %1/nginx.pid;
error_log %1/error.log;
events { worker_connections 256; }
http {
    access_log off;
    client_body_temp_path %1/body;
    proxy_temp_path %1/proxy;
    fastcgi_temp_path %1/fastcgi;
    uwsgi_temp_path %1/uwsgi;
    scgi_temp_path %1/scgi;
    include %1/site.conf;
}
)"_s.arg(folder.absolutePath()).arg(workers);
        if (!writeText(folder.filePath(u"nginx.conf"_s), main))
            return u"cannot write nginx.conf"_s;
        // A port taken between asking and binding: try again with others.
        for (int attempt = 0; attempt < 5; ++attempt) {
            httpsPort = freePort();
            httpPort = freePort();
            QString ported = site;
            ported.replace(u"@HTTPS@"_s, QString::number(httpsPort)).replace(u"@HTTP@"_s, QString::number(httpPort));
            if (!writeText(folder.filePath(u"site.conf"_s), ported))
                return u"cannot write site.conf"_s;
            m_process = std::make_unique<ChildProcess>();
            m_process->start(u"/usr/sbin/nginx"_s, {u"-p"_s, folder.absolutePath(), u"-c"_s, folder.filePath(u"nginx.conf"_s)},
                             QProcessEnvironment::systemEnvironment(), true);
            QTcpSocket probe;
            const bool up = QTest::qWaitFor([&] {
                if (m_process->hasExited())
                    return true;
                probe.abort();
                probe.connectToHost(QHostAddress::LocalHost, httpsPort);
                return probe.waitForConnected(200);
            }, 20'000);
            if (up && !m_process->hasExited())
                return {};
            m_process.reset();
            if (!readText(folder.filePath(u"error.log"_s)).contains(u"Address already in use"_s))
                break;
        }
        return u"nginx did not start: "_s + readText(folder.filePath(u"error.log"_s));
    }

private:
    std::unique_ptr<ChildProcess> m_process;
};

// One request over TLS from a chosen loopback address; the whole reply, headers included.
inline QByteArray httpsRequest(const QString &from, quint16 port, const QList<QSslCertificate> &authorities,
                        const QByteArray &method, const QByteArray &path, const QByteArray &body = {})
{
    QSslSocket socket;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(authorities);
    socket.setSslConfiguration(tls);
    if (!socket.bind(QHostAddress(from), 0))
        return {};
    socket.connectToHostEncrypted(u"localhost"_s, port);
    if (!socket.waitForEncrypted(15'000))
        return "TLS failed: " + socket.errorString().toUtf8();
    socket.write(method + ' ' + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                 + (body.isEmpty() ? QByteArray() : "Content-Type: application/json\r\n")
                 + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    return readUntilClosed(socket);
}

// While it lives, every TLS connection of the process trusts `authorities` besides the system's.
class TrustedAuthorities
{
public:
    explicit TrustedAuthorities(const QList<QSslCertificate> &authorities)
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        m_system = tls.caCertificates();
        tls.addCaCertificates(authorities);
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    ~TrustedAuthorities()
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(m_system);
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    TrustedAuthorities(const TrustedAuthorities &) = delete;
    TrustedAuthorities &operator=(const TrustedAuthorities &) = delete;

private:
    QList<QSslCertificate> m_system;
};

} // namespace studymoat::testing
