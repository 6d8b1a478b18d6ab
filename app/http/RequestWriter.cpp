/*
 * Builds the bytes of a request piece by piece and checks the pieces on the way, so that the
 * caller gets a whole request or an empty array, and works out the port that goes with an address.
 */
#include "app/http/RequestWriter.h"

#include "app/http/Grammar.h"

namespace http {

int PortOf(const QUrl& url)
{
    return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
}

QByteArray WriteRequest(const QByteArray& method, const QUrl& url, const Fields& fields, const QByteArray& body,
                        bool withBody)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty() || !IsToken(method))
        return {};
    QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
    if (target.isEmpty())
        target = "/";
    if (url.hasQuery())
        target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    // A space would end the target early within the request line, and a CR or LF would end the
    // line itself.
    if (!IsSafeValue(target) || target.contains(' '))
        return {};

    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';  // an IPv6 address
    // Host names the port only when it is not the scheme's own: https with 443 sends the bare
    // host, with 8443 the host and ":8443".
    const int port = url.port(-1);
    if (port >= 0 && port != (scheme == QLatin1String("https") ? 443 : 80))
        host += ':' + QByteArray::number(port);

    QByteArray request = method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& [name, value] : fields) {
        if (!IsToken(name) || !IsSafeValue(value))
            return {};
        // These three are this writer's to send.
        if (name.compare("Host", Qt::CaseInsensitive) == 0 ||
            name.compare("Content-Length", Qt::CaseInsensitive) == 0 ||
            name.compare("Connection", Qt::CaseInsensitive) == 0)
            continue;
        request += name + ": " + value + "\r\n";
    }
    // An empty body still announces a length of 0 when withBody is set; otherwise body is ignored.
    if (withBody)
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "Connection: close\r\n\r\n";
    if (withBody)
        request += body;
    return request;
}

}  // namespace http
