#include "server_metrics.h"

#include <QTcpSocket>

namespace studymoat::server {

// Rides on the connection while one of its requests is being answered; it goes with the reply, or
// with the connection when the client hangs up first.
class RequestRoute : public QObject
{
public:
    RequestRoute(QTcpSocket *socket, QString route, ServerMetrics *metrics)
        : QObject(socket)
        , route(std::move(route))
        , metrics(metrics)
    {
    }

    QString route;
    QPointer<ServerMetrics> metrics;
};

namespace {

// Label values are ours (route patterns and limit names), but they are escaped all the same.
QByteArray label(const QString &value)
{
    QByteArray escaped;
    for (const char c : value.toUtf8()) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        if (c == '\n') {
            escaped += "\\n";
            continue;
        }
        escaped += c;
    }
    return escaped;
}

RequestRoute *routeOf(QTcpSocket *socket)
{
    if (!socket)
        return nullptr;
    for (QObject *child : socket->children())
        if (auto *route = dynamic_cast<RequestRoute *>(child))
            return route;
    return nullptr;
}

} // namespace

void ServerMetrics::requestArrived(QTcpSocket *socket, const QString &route)
{
    if (!socket)
        return;
    delete routeOf(socket);
    new RequestRoute(socket, route, this);
}

void ServerMetrics::replied(QTcpSocket *socket, int status)
{
    RequestRoute *tag = routeOf(socket);
    if (!tag)
        return;
    if (tag->metrics)
        ++tag->metrics->m_replies[{tag->route, status}];
    delete tag;
}

QByteArray ServerMetrics::text(const Gauges &gauges) const
{
    QByteArray out;
    out += "# HELP studymoat_requests_total Replies sent, by route and HTTP status.\n"
           "# TYPE studymoat_requests_total counter\n";
    for (auto it = m_replies.cbegin(); it != m_replies.cend(); ++it)
        out += "studymoat_requests_total{route=\"" + label(it.key().first) + "\",status=\"" + QByteArray::number(it.key().second)
            + "\"} " + QByteArray::number(it.value()) + '\n';
    out += "# HELP studymoat_limit_hits_total Requests a limit refused, by limit.\n"
           "# TYPE studymoat_limit_hits_total counter\n";
    for (auto it = m_limits.cbegin(); it != m_limits.cend(); ++it)
        out += "studymoat_limit_hits_total{limit=\"" + label(it.key()) + "\"} " + QByteArray::number(it.value()) + '\n';
    out += "# HELP studymoat_code_requests_under_load Whether the hour's code requests are past limits/codesPerHour.\n"
           "# TYPE studymoat_code_requests_under_load gauge\n"
           "studymoat_code_requests_under_load " + QByteArray(m_underLoad ? "1" : "0") + '\n';
    out += "# HELP studymoat_mail_queue_length Verification mails waiting for a mail program.\n"
           "# TYPE studymoat_mail_queue_length gauge\n"
           "studymoat_mail_queue_length " + QByteArray::number(gauges.mailsQueued) + '\n';
    out += "# HELP studymoat_mail_running Mail programs running.\n"
           "# TYPE studymoat_mail_running gauge\n"
           "studymoat_mail_running " + QByteArray::number(gauges.mailsRunning) + '\n';
    out += "# HELP studymoat_database_up Whether the last database statement succeeded.\n"
           "# TYPE studymoat_database_up gauge\n"
           "studymoat_database_up " + QByteArray(gauges.databaseUp ? "1" : "0") + '\n';
    out += "# HELP studymoat_database_statements_total Database statements run.\n"
           "# TYPE studymoat_database_statements_total counter\n"
           "studymoat_database_statements_total " + QByteArray::number(gauges.statements) + '\n';
    out += "# HELP studymoat_database_failures_total Database statements that failed.\n"
           "# TYPE studymoat_database_failures_total counter\n"
           "studymoat_database_failures_total " + QByteArray::number(gauges.databaseFailures) + '\n';
    out += "# HELP studymoat_database_reconnections_total New connections after one was found gone.\n"
           "# TYPE studymoat_database_reconnections_total counter\n"
           "studymoat_database_reconnections_total " + QByteArray::number(gauges.reconnections) + '\n';
    out += "# HELP studymoat_open_connections Client connections open now.\n"
           "# TYPE studymoat_open_connections gauge\n"
           "studymoat_open_connections " + QByteArray::number(gauges.openConnections) + '\n';
    return out;
}

} // namespace studymoat::server
