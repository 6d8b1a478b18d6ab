// The pieces of HTTP/1.1's grammar that both directions check: a token (a
// method or a field name) and a field value that cannot start a line of its
// own.
#pragma once

#include <QByteArrayView>

#include <cstring>

namespace http {

inline bool IsTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

inline bool IsToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text)
        if (!IsTokenChar(c))
            return false;
    return true;
}

// No CR, LF or NUL.
inline bool IsSafeValue(QByteArrayView value)
{
    for (char c : value)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

}  // namespace http
