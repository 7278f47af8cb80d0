/*
 * Keeps the protocol for the object's whole life and a server on top of it only between start and
 * stop. Signals from the request thread are queued to this object's thread, where the flags,
 * counters and line batch are used without a lock. Bursts are thinned by two single-shot timers,
 * one for the log and one for the pages' following.
 */
#include "app/endpoint_serving.h"

#include <QTimer>

#include "api/endpoint_protocol.h"
#include "api/endpoint_path.h"
#include "api/endpoint_server.h"

WindowEndpoint::WindowEndpoint(RegisterClass& registers, ConnectionSession& session, QObject* parent)
    : QObject(parent), m_registers(registers), m_session(session)
{
    EndpointProtocol::Options options;
    options.server = QStringLiteral("window");
    m_protocol = std::make_unique<EndpointProtocol>(m_registers, m_session, options);
    // Both come from the server's request thread: queued to this one.
    connect(m_protocol.get(), &EndpointProtocol::requestLogged, this, &WindowEndpoint::requestLogged, Qt::QueuedConnection);
    connect(m_protocol.get(), &EndpointProtocol::registersWritten, this, [this] {
        // A client writing as fast as it can makes the pages follow a few
        // times a second, not once per request.
        if (m_followPending)
            return;
        // The first write starts the timer and later ones do not restart it: writes at 0, 10 and
        // 20 ms give one signal at about 30 ms, and a steady writer cannot put it off.
        m_followPending = true;
        QTimer::singleShot(kFollowDelayMs, this, [this] {
            m_followPending = false;
            emit registersWritten();
        });
    }, Qt::QueuedConnection);
}

WindowEndpoint::~WindowEndpoint()
{
    // The window stops the read-data thread first: nothing calls the protocol
    // from another thread any more.
    stop();
}

void WindowEndpoint::requestLogged(LogLevel level, const QString& text)
{
    if (m_lines.size() < kLinesPerBatch) {
        m_lines.emplace_back(level, text);
    } else {
        ++m_linesLeftOut;
        if (level == LogLevel::Error || level == LogLevel::Warning)
            ++m_errorsLeftOut;
    }
    if (m_flushPending)
        return;
    m_flushPending = true;
    QTimer::singleShot(kLogBatchMs, this, &WindowEndpoint::flushLog);
}

void WindowEndpoint::flushLog()
{
    m_flushPending = false;
    for (const auto& [level, text] : m_lines)
        emit updateLogs(level, text);
    m_lines.clear();
    // With 12 requests in one batch, 2 of the last 7 failed, five lines are logged and then one
    // warning: 7 more requests, 2 of them refused or failed.
    if (m_linesLeftOut > 0) {
        const QString errors = m_errorsLeftOut > 0 ? QStringLiteral(", %1 of them refused or failed").arg(m_errorsLeftOut)
                                                   : QString();
        emit updateLogs(m_errorsLeftOut > 0 ? LogLevel::Warning : LogLevel::Info,
                        QStringLiteral("Script: %1 more requests%2").arg(m_linesLeftOut).arg(errors));
    }
    m_linesLeftOut = 0;
    m_errorsLeftOut = 0;
}

bool WindowEndpoint::serving() const
{
    return m_server && m_server->serving();
}

QString WindowEndpoint::socketPath() const
{
    return serving() ? m_server->path() : QString();
}

void WindowEndpoint::setGenericMode(bool on)
{
    m_protocol->setGenericMode(on);
}

void WindowEndpoint::start(const QString& port)
{
    // Another port is taken up only after stop().
    if (serving())
        return;
    m_protocol->setPort(port);
    m_server = std::make_unique<EndpointServer>(*m_protocol);
    // The hook only posts to this object's thread, so m_server is not read from whichever thread
    // reports the count.
    m_server->setClientCountHook([this](int n) {
        QMetaObject::invokeMethod(this, [this, n] {
            // A count that comes after serving ended is stale.
            if (serving())
                emit clientsChanged(n);
        }, Qt::QueuedConnection);
    });
    const QString path = endpoint::socketPath(port);
    // An empty answer means success. On failure the server is dropped, so serving() stays false
    // and a later start can try again.
    if (const QString why = m_server->start(path, true); !why.isEmpty()) {
        m_server.reset();
        emit updateLogs(LogLevel::Warning, QStringLiteral("Scripts cannot reach this board: ") + why);
        return;
    }
    emit updateLogs(LogLevel::Info, QStringLiteral("Scripts reach this board at ") + path);
    emit clientsChanged(0);
}

void WindowEndpoint::stop()
{
    if (!m_server)
        return;
    // Clients can be told only while the server still runs, so this comes before its stop().
    m_protocol->announceConnection(false);
    m_server->stop();
    m_server.reset();
    // -1 stands for no endpoint, unlike the 0 that start() sends for an endpoint without clients.
    emit clientsChanged(-1);
}
