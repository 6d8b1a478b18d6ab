/*
 * Rewrites a text in two passes, first e-mail addresses, then the values that follow personal
 * field names. Each pass scans once from left to right, keeps in `copied` how far the input has
 * already been written out, and appends to its output only when it finds something to replace.
 * Mask chains them: the second pass reads the first one's result when there was a replacement, and
 * the caller gets nothing back when neither pass changed the text.
 */
#include "app/privacy/PersonalDataMask.h"

#include <array>
#include <cctype>

namespace personaldata {
namespace {

constexpr std::array<std::string_view, 11> kPersonalEndings = {
    "mail", "tel", "phone", "mobile", "realname", "token", "authkey", "password", "passwd", "pwd", "loginpas"};

// The cast matters in the character tests here: bytes above 127 can be negative as plain char,
// which the cctype functions do not accept.
bool IsWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool IsPersonalField(std::string_view word)
{
    std::string lower(word);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::string_view ending : kPersonalEndings)
        if (lower.size() >= ending.size() && lower.compare(lower.size() - ending.size(), ending.size(), ending) == 0)
            return true;
    return false;
}

// The backslash is in the set so that an unquoted value inside an escaped string stops before the
// closing \" instead of swallowing it.
bool IsBareValueEnd(char c)
{
    static constexpr std::string_view kEnds = "&,; \t}])\"'\\<>";
    return kEnds.find(c) != std::string_view::npos;
}

bool IsEmailLocalChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}

bool IsDomainChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-';
}

// Every local@domain.tld replaced; false when there was none.
bool MaskEmails(std::string_view text, std::string& out)
{
    if (text.find('@') == std::string_view::npos)
        return false;
    bool changed = false;
    std::size_t copied = 0;
    for (std::size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
        std::size_t start = at;
        // Stopping at `copied` keeps the scan out of an address that was already replaced, so no
        // input is written twice.
        while (start > copied && IsEmailLocalChar(text[start - 1]))
            --start;
        std::size_t end = at + 1;
        while (end < text.size() && IsDomainChar(text[end]))
            ++end;
        while (end > at + 1 && (text[end - 1] == '.' || text[end - 1] == '-'))
            --end;  // a sentence's full stop is not part of the address
        const std::string_view domain = text.substr(at + 1, end - at - 1);
        const std::size_t dot = domain.rfind('.');
        // At least two characters must follow the last dot, all letters by the loop below: "b.co"
        // gives 4 - 1 = 3 and passes, "b.c" gives 2 and does not. Without a dot the loop never
        // runs.
        bool tld = dot != std::string_view::npos && dot > 0 && domain.size() - dot > 2;
        for (std::size_t i = dot + 1; tld && i < domain.size(); ++i)
            tld = std::isalpha(static_cast<unsigned char>(domain[i])) != 0;
        if (start == at || !tld)
            continue;
        out.append(text.substr(copied, start - copied));
        out.append(kMasked).append("@").append(kMasked);
        copied = end;
        at = end - 1;
        changed = true;
    }
    if (changed)
        out.append(text.substr(copied));
    return changed;
}

// Every personal field's value replaced; false when there was none.
bool MaskFields(std::string_view text, std::string& out)
{
    bool changed = false;
    std::size_t copied = 0;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (!IsWordChar(text[i]) || (i > 0 && IsWordChar(text[i - 1]))) {
            ++i;
            continue;
        }
        std::size_t k = i;
        while (k < n && IsWordChar(text[k]))
            ++k;
        const std::string_view word = text.substr(i, k - i);
        // Moved on before any check, so that every `continue` below still makes progress.
        i = k;
        if (!IsPersonalField(word))
            continue;
        // The name's closing quote, plain or escaped inside another string.
        if (k + 1 < n && text[k] == '\\' && text[k + 1] == '"')
            k += 2;
        else if (k < n && (text[k] == '"' || text[k] == '\''))
            ++k;
        while (k < n && (text[k] == ' ' || text[k] == '\t'))
            ++k;
        if (k >= n || (text[k] != ':' && text[k] != '='))
            continue;
        ++k;
        while (k < n && (text[k] == ' ' || text[k] == '\t'))
            ++k;
        std::size_t valueStart = k;
        std::size_t valueEnd = k;
        if (k + 1 < n && text[k] == '\\' && text[k + 1] == '"') {
            valueStart = k + 2;
            // An unclosed string counts as value up to the end of the text, so a truncated line is
            // masked too.
            const std::size_t close = text.find("\\\"", valueStart);
            valueEnd = close == std::string_view::npos ? n : close;
        } else if (k < n && text[k] == '"') {
            valueStart = valueEnd = k + 1;
            // A backslash takes the next character with it, so \" does not end the value. A text
            // ending in a backslash steps one past n, hence the clamp.
            while (valueEnd < n && text[valueEnd] != '"')
                valueEnd += text[valueEnd] == '\\' ? 2 : 1;
            valueEnd = std::min(valueEnd, n);
        } else {
            while (valueEnd < n && !IsBareValueEnd(text[valueEnd]))
                ++valueEnd;
        }
        // Scanning resumes after the value, so nothing inside it is taken for a field name.
        i = valueEnd;
        if (valueEnd == valueStart)
            continue;
        // The opening quote lies before valueStart and the closing one at valueEnd, so both
        // survive: "pwd":"x1" becomes "pwd":"***".
        out.append(text.substr(copied, valueStart - copied));
        out.append(kMasked);
        copied = valueEnd;
        changed = true;
    }
    if (changed)
        out.append(text.substr(copied));
    return changed;
}

}  // namespace

std::optional<std::string> Mask(std::string_view text)
{
    std::string withoutEmails;
    const bool emails = MaskEmails(text, withoutEmails);
    if (emails)
        text = withoutEmails;
    std::string out;
    if (MaskFields(text, out))
        return out;
    if (emails)
        return withoutEmails;
    return std::nullopt;
}

}  // namespace personaldata
