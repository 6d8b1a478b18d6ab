/*
 * Carries one HTTP request over its own TCP or TLS socket, follows redirects, and reports the end
 * with a single finished() signal. Start connects, the request is written once the connection is
 * up, and arriving bytes go to a ReplyReader whose state decides between waiting, failing and
 * ReplyDone. ReplyDone either ends the exchange or changes the URL and connects again with a new
 * socket and reader. Every reported ending passes through Finish, where m_finished makes later
 * calls do nothing. Connect to finished() before calling Start, since a request that cannot be
 * written ends inside that call.
 */
#include "app/http/Exchange.h"

#include <QNetworkReply>
#include <QSslSocket>
#include <QTcpSocket>

namespace http {

namespace {

bool IsHttps(const QUrl& url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

// Translates socket errors into QNetworkReply codes, so that transport failures and HTTP statuses
// reach the caller in one numbering.
int CodeForSocketError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::NetworkError: return QNetworkReply::TemporaryNetworkFailureError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

}  // namespace

// Named statuses get their own code and the rest fall back by range: 204 gives NoError, 422
// UnknownContentError, 502 UnknownServerError.
int Exchange::CodeForStatus(int status)
{
    if (status >= 200 && status < 300)
        return QNetworkReply::NoError;
    switch (status) {
    case 400: return QNetworkReply::ProtocolInvalidOperationError;
    case 401: return QNetworkReply::AuthenticationRequiredError;
    case 403: return QNetworkReply::ContentAccessDenied;
    case 404: return QNetworkReply::ContentNotFoundError;
    case 405: return QNetworkReply::ContentOperationNotPermittedError;
    case 407: return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409: return QNetworkReply::ContentConflictError;
    case 410: return QNetworkReply::ContentGoneError;
    case 418: return QNetworkReply::ProtocolInvalidOperationError;
    case 500: return QNetworkReply::InternalServerError;
    case 501: return QNetworkReply::OperationNotImplementedError;
    case 503: return QNetworkReply::ServiceUnavailableError;
    default: break;
    }
    // 500 itself was matched in the switch, so this takes what lies above it.
    if (status > 500)
        return QNetworkReply::UnknownServerError;
    if (status >= 400)
        return QNetworkReply::UnknownContentError;
    // Left over are statuses below 200 and the 3xx ones, such as a 302 that came without a
    // Location.
    return QNetworkReply::ProtocolUnknownError;
}

Exchange::Exchange(QByteArray method, QUrl url, Fields fields, QByteArray body, bool withBody, qint64 maxBody,
                   QObject* parent)
    : QObject(parent), m_method(std::move(method)), m_url(std::move(url)), m_fields(std::move(fields)),
      m_body(std::move(body)), m_withBody(withBody), m_maxBody(maxBody)
{}

Exchange::~Exchange()
{
    // Disconnecting comes first because abort() can emit signals, which would call back into an
    // object being destroyed.
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

// The body read so far. Each connection gets a new reader, so after a redirect this starts again
// from the new reply.
QByteArray Exchange::Partial() const
{
    return m_reader ? m_reader->Body() : m_outcome.data;
}

void Exchange::Start()
{
    Connect();
}

void Exchange::Connect()
{
    const QByteArray request = WriteRequest(m_method, m_url, m_fields, m_body, m_withBody);
    // Checked before the old socket and reader are replaced: if this fails after a redirect, the
    // outcome still carries the redirect reply's status and body.
    if (request.isEmpty()) {
        Finish(QNetworkReply::ProtocolUnknownError, QStringLiteral("the request cannot be written as asked"));
        return;
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        // Its own signal may have led here: it goes once that is over, or
        // with this exchange.
        QTcpSocket* old = m_socket.release();
        old->setParent(this);
        old->deleteLater();
    }
    m_reader = std::make_unique<ReplyReader>(m_maxBody);
    m_sent = false;
    const bool tls = IsHttps(m_url);
    if (tls && !QSslSocket::supportsSsl()) {
        Finish(QNetworkReply::SslHandshakeFailedError, QStringLiteral("no TLS library"));
        return;
    }
    if (tls)
        m_socket = std::make_unique<QSslSocket>();
    else
        m_socket = std::make_unique<QTcpSocket>();
    QTcpSocket* socket = m_socket.get();
    // The request is captured by value because Connect has returned by the time the connection is
    // up.
    const auto send = [this, socket, request] {
        socket->write(request);
        m_sent = true;
    };
    // With TLS the write waits for encrypted, not connected; at connected the handshake has not
    // been done yet.
    if (tls)
        connect(static_cast<QSslSocket*>(socket), &QSslSocket::encrypted, this, send);
    else
        connect(socket, &QTcpSocket::connected, this, send);
    connect(socket, &QTcpSocket::readyRead, this, &Exchange::OnReadable);
    connect(socket, &QTcpSocket::disconnected, this, &Exchange::OnClosed);
    connect(socket, &QTcpSocket::errorOccurred, this, &Exchange::OnSocketError);
    const QString host = m_url.host();
    const auto port = quint16(PortOf(m_url));
    if (tls)
        static_cast<QSslSocket*>(socket)->connectToHostEncrypted(host, port);
    else
        socket->connectToHost(host, port);
}

void Exchange::Abort()
{
    if (m_finished)
        return;
    Finish(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
}

// Stores the outcome and closes the socket before emitting, so a slot on finished() sees the final
// state. The first call decides the result.
void Exchange::Finish(int code, const QString& why)
{
    if (m_finished)
        return;
    m_finished = true;
    m_outcome.code = code;
    m_outcome.why = why;
    if (m_reader) {
        m_outcome.status = m_reader->Status();
        // A body over the limit is dropped whole, not handed over cut short.
        m_outcome.data = code == kTooLarge ? QByteArray() : m_reader->Body();
    }
    if (m_socket) {
        // Unhooked first, or the abort could re-enter OnClosed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    emit finished();
}

void Exchange::OnReadable()
{
    if (m_finished || !m_socket)
        return;
    const QByteArray bytes = m_socket->readAll();
    switch (m_reader->Feed(bytes)) {
    case ReplyReader::State::Reading: return;
    case ReplyReader::State::Done: ReplyDone(); return;
    case ReplyReader::State::TooLarge: Finish(kTooLarge, m_reader->Error()); return;
    case ReplyReader::State::Failed: Finish(QNetworkReply::ProtocolFailure, m_reader->Error()); return;
    }
}

void Exchange::OnClosed()
{
    if (m_finished || !m_socket)
        return;
    // What is still buffered came before the close.
    if (m_socket->bytesAvailable() > 0) {
        OnReadable();
        if (m_finished)
            return;
    }
    switch (m_reader->Closed()) {
    case ReplyReader::State::Done: ReplyDone(); return;
    case ReplyReader::State::TooLarge: Finish(kTooLarge, m_reader->Error()); return;
    default: Finish(QNetworkReply::RemoteHostClosedError, m_reader->Error()); return;
    }
}

void Exchange::OnSocketError()
{
    if (m_finished || !m_socket)
        return;
    const QAbstractSocket::SocketError error = m_socket->error();
    // A close by the server is not yet a failure: the reader may count the close as the proper end
    // of the reply, so OnClosed decides.
    if (error == QAbstractSocket::RemoteHostClosedError) {
        OnClosed();
        return;
    }
    Finish(CodeForSocketError(error), m_socket->errorString());
}

void Exchange::ReplyDone()
{
    const int status = m_reader->Status();
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const QByteArray location = m_reader->Field("Location");
    // A redirect status without a Location cannot be followed and ends here with its status code.
    if (!redirect || location.isEmpty()) {
        Finish(CodeForStatus(status), QString());
        return;
    }
    const QUrl next = m_url.resolved(QUrl::fromEncoded(location.trimmed()));
    // Counted before the test, so exactly kMaxRedirects hops are followed and the next one fails.
    if (++m_redirects > kMaxRedirects) {
        Finish(QNetworkReply::TooManyRedirectsError, QStringLiteral("more than %1 redirects").arg(kMaxRedirects));
        return;
    }
    const QString scheme = next.scheme().toLower();
    // Only http and https targets are accepted, and an https exchange never goes down to http;
    // going from http up to https is allowed.
    if (!next.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        (IsHttps(m_url) && scheme == QLatin1String("http"))) {
        Finish(QNetworkReply::InsecureRedirectError, QStringLiteral("a redirect to '%1'").arg(next.toString()));
        return;
    }
    // As browsers do: 301, 302 and 303 go on as a GET without the body.
    if (status != 307 && status != 308 && m_method != "GET") {
        m_method = "GET";
        m_body.clear();
        m_withBody = false;
        // Content-Type described the body that was just dropped.
        m_fields.removeIf(
            [](const auto& field) { return field.first.compare("Content-Type", Qt::CaseInsensitive) == 0; });
    }
    m_url = next;
    // 307 and 308 get here with method and body unchanged, so the same request is sent again to
    // the new URL.
    Connect();
}

}  // namespace http
