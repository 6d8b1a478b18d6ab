// What the log sink writes never carries the user's personal data or secrets
// in clear: e-mail addresses wherever they stand, and the values of personal
// and secret fields (e-mail, phone, real name, tokens, keys, passwords) in
// JSON ("email":"...") and in key=value text (a query, a camera command).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace personaldata {

// The value that stands in for a masked one.
inline constexpr std::string_view kMasked = "***";

// The text with every personal value replaced by kMasked; nothing when the
// text holds none (the common case costs no copy).
//  - a field is personal when its name (letters, digits, '_'; any case) is
//    "tel" or ends in "mail", "tel", "phone", "mobile", "realname", "token",
//    "authkey", "password", "passwd", "pwd" or "loginpas"; its value follows
//    a ':' or '=' (the name may be quoted, blanks may stand around the sign)
//    and is a quoted string (JSON, also escaped inside another string) or
//    runs to the next separator;
//  - an e-mail address is local@domain.tld anywhere in the text.
std::optional<std::string> Mask(std::string_view text);

}  // namespace personaldata
