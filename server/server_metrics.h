#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <utility>

class QTcpSocket;

namespace studymoat::server {

// What /metrics reports, in the Prometheus text format: replies by route and status, limit hits by
// limit, and the gauges the caller measures when asked.
class ServerMetrics : public QObject
{
    Q_OBJECT

public:
    struct Gauges
    {
        int mailsQueued = 0;
        int mailsRunning = 0;
        double databaseSeconds = -1; // one trivial statement; negative when it failed
    };

    // The request now on `socket` belongs to `route`; its reply is counted when reply() sees it.
    void requestArrived(QTcpSocket *socket, const QString &route);
    // Counts the reply on `socket` under the route its request arrived for.
    static void replied(QTcpSocket *socket, int status);
    void limitHit(const QString &limit) { ++m_limits[limit]; }

    QByteArray text(const Gauges &gauges) const;

private:
    friend class RequestRoute;
    QMap<std::pair<QString, int>, quint64> m_replies;
    QMap<QString, quint64> m_limits;
};

} // namespace studymoat::server
