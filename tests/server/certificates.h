#pragma once

// A throwaway certificate authority and a certificate it signed for this machine, for the daemons
// the tests run with TLS (nginx, the mail server).

#include "server_process.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>

namespace studymoat::testing {

using namespace Qt::Literals::StringLiterals;

inline QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

inline bool writeText(const QString &path, const QString &text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) >= 0;
}

// A CA and a certificate it signed for localhost and 127.0.0.1, made with openssl; gives the CA's
// certificate (nothing on failure, with the tool's output in `log`).
inline QList<QSslCertificate> makeCertificates(const QDir &folder, QString *log)
{
    const auto run = [&](const QStringList &arguments) {
        const ToolResult result = runTool(u"openssl"_s, arguments);
        if (result.exitCode != 0)
            *log += QString::fromUtf8(result.output);
        return result.exitCode == 0;
    };
    const QStringList curve{u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};
    const bool made = run(QStringList{u"req"_s, u"-x509"_s} + curve
               + QStringList{u"-keyout"_s, folder.filePath(u"ca.key"_s), u"-out"_s, folder.filePath(u"ca.pem"_s),
                             u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=Studymoat Test CA"_s,
                             u"-addext"_s, u"basicConstraints=critical,CA:TRUE"_s,
                             u"-addext"_s, u"keyUsage=critical,keyCertSign,cRLSign"_s})
        && run(QStringList{u"req"_s} + curve
               + QStringList{u"-keyout"_s, folder.filePath(u"site.key"_s), u"-out"_s, folder.filePath(u"site.csr"_s),
                             u"-subj"_s, u"/CN=localhost"_s})
        && writeText(folder.filePath(u"site.ext"_s),
                     u"subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"_s)
        && run({u"x509"_s, u"-req"_s, u"-in"_s, folder.filePath(u"site.csr"_s), u"-CA"_s, folder.filePath(u"ca.pem"_s),
                u"-CAkey"_s, folder.filePath(u"ca.key"_s), u"-CAcreateserial"_s, u"-days"_s, u"2"_s,
                u"-extfile"_s, folder.filePath(u"site.ext"_s), u"-out"_s, folder.filePath(u"site.pem"_s)});
    return made ? QSslCertificate::fromPath(folder.filePath(u"ca.pem"_s)) : QList<QSslCertificate>();
}

} // namespace studymoat::testing
