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
    // What the caller knows when asked, from its own counters: nothing is measured for a scrape.
    struct Gauges
    {
        int mailsQueued = 0;
        int mailsRunning = 0;
        bool databaseUp = true; // the last statement succeeded
        quint64 statements = 0;
        quint64 databaseFailures = 0;
        quint64 reconnections = 0;
        int openConnections = 0;
    };

    // The request now on `socket` belongs to `route`; its reply is counted when reply() sees it.
    void requestArrived(QTcpSocket *socket, const QString &route);
    // Counts the reply on `socket` under the route its request arrived for.
    static void replied(QTcpSocket *socket, int status);
    void limitHit(const QString &limit) { ++m_limits[limit]; }
    void setUnderLoad(bool underLoad) { m_underLoad = underLoad; }

    QByteArray text(const Gauges &gauges) const;

private:
    friend class RequestRoute;
    QMap<std::pair<QString, int>, quint64> m_replies;
    QMap<QString, quint64> m_limits;
    bool m_underLoad = false;
};

} // namespace studymoat::server
