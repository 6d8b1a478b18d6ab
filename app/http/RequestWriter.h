// The bytes of one HTTP/1.1 request, and nothing the caller did not ask for:
// the request line, Host, the caller's fields, Content-Length when a body
// goes with it, and "Connection: close" (one request per connection).
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

namespace http {

using Fields = QList<QPair<QByteArray, QByteArray>>;

// Empty when the request cannot be sent as asked: an address that is not
// http or https or has no host, a method or field name that is not a
// token, or a CR, LF or NUL in a field's value (which would start a field
// of its own).
QByteArray WriteRequest(const QByteArray& method, const QUrl& url, const Fields& fields, const QByteArray& body,
                        bool withBody);

// The port a connection to the address goes to (80 or 443 when it names none).
int PortOf(const QUrl& url);

}  // namespace http
