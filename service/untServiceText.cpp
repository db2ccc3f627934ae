/*
 * Converts between the text forms the service reads and writes: query strings with percent
 * escapes, base64, UTF-8 checks and cleaned lines, XML-escaped text, UTC time stamps, durations,
 * prices and integers. The functions share no state, and the anonymous-namespace helpers serve
 * only the public functions here. Parsers return std::optional and refuse bad input whole rather
 * than giving a partial result. The Append* forms add onto a caller's string, so a reply can be
 * built in one buffer.
 */
#include "untServiceText.h"

#include <algorithm>

namespace {

// One hex digit in either case, e.g. 'B' gives 11; -1 marks any other character.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Position in the standard base64 alphabet, e.g. 'a' gives 26; -1 for '=', blanks, '-' and '_',
// which makes Base64Decode refuse the text.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Writes the decimal digits of a non-negative value, zero-padded to at least width, e.g. 7 with
// width 3 gives "007". buf collects the digits least significant first and is read backwards, and
// the do-while still writes one '0' for zero.
void AppendDigits(std::string& out, std::int64_t value, int width)
{
    char buf[24];
    int n = 0;
    do {
        buf[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 20);
    while (n < width)
        buf[n++] = '0';
    while (n > 0)
        out += buf[--n];
}

// Days since 1970-01-01 to a civil date (Howard Hinnant's algorithm).
void CivilFromDays(std::int64_t z, int& y, unsigned& m, unsigned& d)
{
    // Counting from 0000-03-01 puts the leap day last in each March-based year. mp runs from 0 for
    // March to 11 for February, so January and February fall in the next civil year. Example: z =
    // 0 gives 1970-01-01.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t yy = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int>(yy + (m <= 2 ? 1 : 0));
}

// Inverse of CivilFromDays. Traced for 1970-01-01: y becomes 1969, era 4, yoe 369, doy 306 and doe
// 135080, and 4 * 146097 + 135080 - 719468 = 0.
std::int64_t DaysFromCivil(int y, unsigned m, unsigned d)
{
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

// Each %XX becomes its byte, e.g. "a%2Fb" gives "a/b". A '%' without two hex digits after it is
// copied as it stands, and '+' stays '+'.
std::string PercentDecode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Only the text between the first '?' and a following '#' is split. Example: "/p?a=1&&b&c=x%3Dy#f"
// gives (a,1), (b,""), (c,"x=y"). Empty pieces are skipped, a piece without '=' gets an empty
// value, and decoding runs after the split on the first '='. Duplicate keys are all kept, in
// order.
std::vector<std::pair<std::string, std::string>> ParseRawQuery(std::string_view target)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos)
        return pairs;
    std::string_view rest = target.substr(q + 1);
    const std::size_t hash = rest.find('#');
    if (hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        if (!piece.empty()) {
            const std::size_t eq = piece.find('=');
            if (eq == std::string_view::npos)
                pairs.emplace_back(PercentDecode(piece), std::string());
            else
                pairs.emplace_back(PercentDecode(piece.substr(0, eq)),
                                   PercentDecode(piece.substr(eq + 1)));
        }
        if (amp == std::string_view::npos)
            break;
        rest = rest.substr(amp + 1);
    }
    return pairs;
}

// Up to two trailing '=' are removed. A remaining length of 1 mod 4 is refused, as is padding that
// does not complete a multiple of four. Example: for "TWE=", end is 3 and padding is 1. T=19 and
// W=22 give byte 77 ('M'), then E=4 gives 97 ('a'), so the result is "Ma"; leftover bits are
// dropped.
std::optional<std::string> Base64Decode(std::string_view text)
{
    std::size_t end = text.size();
    int padding = 0;
    while (end > 0 && text[end - 1] == '=' && padding < 2) {
        --end;
        ++padding;
    }
    const std::size_t rem = end % 4;
    if (rem == 1)
        return std::nullopt;
    if (padding > 0 && (end + padding) % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(end / 4 * 3 + 3);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < end; ++i) {
        const int v = Base64Value(text[i]);
        if (v < 0)
            return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// A final one or two bytes are zero-filled and padded with '=', e.g. "Ma" gives "TWE=" and "M"
// gives "TQ==". The reserve is the exact output size.
std::string Base64EncodeStd(std::string_view bytes)
{
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                                (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                                static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    if (i < bytes.size()) {
        std::uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The lead byte gives the count of continuation bytes; 0x80 to 0xC1 and 0xF5 and above are refused
// as leads. The decoded code point must not be an overlong three- or four-byte form, above
// U+10FFFF or a surrogate. Empty text is valid.
bool IsValidUtf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = text[i];
        int extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + extra >= text.size())
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = text[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // E.g. E0 80 80 decodes to 0, which is under 0x800, and is refused. ED A0 80 decodes to
        // U+D800, a surrogate, and is refused too.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

namespace {

// Length of the UTF-8 character at text[i], or 0 when the bytes there do not form one.
std::size_t Utf8CharLength(std::string_view text, std::size_t i)
{
    const unsigned char c = text[i];
    if (c < 0x80)
        return 1;
    const std::size_t n = (c >= 0xC2 && c <= 0xDF)   ? 2
                          : (c >= 0xE0 && c <= 0xEF) ? 3
                          : (c >= 0xF0 && c <= 0xF4) ? 4
                                                     : 0;
    if (n == 0 || i + n > text.size())
        return 0;
    // The lead byte only gives the length. Running IsValidUtf8 on exactly those bytes also rejects
    // bad continuations, overlong forms and surrogates.
    return IsValidUtf8(text.substr(i, n)) ? n : 0;
}

} // namespace

// Each invalid byte and each C0, DEL or C1 control becomes one '?'. The scan stops before any
// character that would pass maxBytes, e.g. maxBytes 5 with "abcd" and then the two-byte "é" gives
// "abcd", since 4 + 2 > 5. Testing n == 2 first keeps the read of text[i + 1] in range.
std::string CleanLine(std::string_view text, std::size_t maxBytes)
{
    std::string out;
    out.reserve(std::min(text.size(), maxBytes));
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        std::size_t n = Utf8CharLength(text, i);
        // C1 controls (U+0080 to U+009F) are no more welcome than C0 ones.
        const bool control =
            c < 0x20 || c == 0x7F ||
            (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
        const std::size_t width = (n == 0 || control) ? 1 : n;
        if (out.size() + width > maxBytes)
            break;
        if (n == 0 || control)
            out += '?';
        else
            out.append(text.substr(i, n));
        i += n == 0 ? 1 : n;
    }
    return out;
}

// maxBytes limits the input read, not the output, which can reach four times that plus "...".
// Example: a, backslash, newline becomes a\x5c\x0a. Escaping the backslash keeps every \x sequence
// unambiguous.
std::string LogEscaped(std::string_view text, std::size_t maxBytes)
{
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(std::min(text.size(), maxBytes) + 8);
    for (char ch : text.substr(0, maxBytes)) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += ch;
        } else {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    if (text.size() > maxBytes)
        out += "...";
    return out;
}

// Valid UTF-8 keeps every byte except C0 controls and DEL, which become blanks. Otherwise each
// byte is read as Latin-1: 0x80 to 0x9F become blanks, and 0xA0 to 0xFF become two UTF-8 bytes,
// e.g. 0xE9 gives C3 A9. The output is at most twice the input size, as reserved.
std::string KeywordBytesToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    if (IsValidUtf8(bytes)) {
        for (char c : bytes)
            out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
        return out;
    }
    for (char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) {
            out += ' ';
        } else if (c < 0x80) {
            out += ch;
        } else if (c < 0xA0) {
            out += ' '; // C1 controls have no place in a keyword
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Bytes from 0x80 up pass through untouched, so UTF-8 characters survive. E.g. a<b followed by
// byte 0x01 appends a&lt;b.
void AppendXmlEscaped(std::string& out, std::string_view text)
{
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r')
                out += ch;
        }
    }
}

std::string XmlEscaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    AppendXmlEscaped(out, text);
    return out;
}

// Floor division keeps millis in 0-999 and the second of the day in 0-86399 for negative times.
// Example: ms = -1 gives secs -1, millis 999, days -1 and sod 86399, hence
// 1969-12-31T23:59:59.999Z. Years below 0 print as 0000.
void AppendEbayTime(std::string& out, std::int64_t ms)
{
    std::int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    const std::int64_t millis = ms - secs * 1000;
    std::int64_t days = secs >= 0 ? secs / 86400 : (secs - 86399) / 86400;
    const std::int64_t sod = secs - days * 86400;
    int y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    AppendDigits(out, y < 0 ? 0 : y, 4);
    out += '-';
    AppendDigits(out, m, 2);
    out += '-';
    AppendDigits(out, d, 2);
    out += 'T';
    AppendDigits(out, sod / 3600, 2);
    out += ':';
    AppendDigits(out, (sod / 60) % 60, 2);
    out += ':';
    AppendDigits(out, sod % 60, 2);
    out += '.';
    AppendDigits(out, millis, 3);
    out += 'Z';
}

std::string EbayTime(std::int64_t ms)
{
    std::string out;
    out.reserve(24);
    AppendEbayTime(out, ms);
    return out;
}

// The fields sit at fixed offsets, so only separators, digits and ranges are checked, with the
// second allowed up to 60. Only three fraction digits count, and shorter fractions are scaled up:
// ".5" gives 500 and ".1234" gives 123. Example: "1970-01-01T00:00:01.5Z" gives 1500.
std::optional<std::int64_t> ParseEbayTimeMs(std::string_view t)
{
    // 2025-03-01T18:04:12.000Z; the fraction may be shorter or missing.
    if (t.size() < 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':')
        return std::nullopt;
    auto num = [&](std::size_t from, std::size_t len) -> int {
        int v = 0;
        for (std::size_t i = from; i < from + len; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return -1;
            v = v * 10 + (t[i] - '0');
        }
        return v;
    };
    const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2),
              s = num(17, 2);
    if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 ||
        s < 0 || s > 60)
        return std::nullopt;
    int millis = 0;
    std::size_t i = 19;
    if (i < t.size() && t[i] == '.') {
        ++i;
        int digits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') {
            if (digits < 3)
                millis = millis * 10 + (t[i] - '0');
            ++digits;
            ++i;
        }
        for (; digits < 3; ++digits)
            millis *= 10;
    }
    if (i >= t.size() || t[i] != 'Z')
        return std::nullopt;
    const std::int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    return ((days * 86400 + h * 3600 + mi * 60 + s) * 1000) + millis;
}

// Zero hours or minutes are left out, but seconds are always written. Example: 90061 gives
// P1DT1H1M1S, and 3600 gives PT1H0S.
void AppendDuration(std::string& out, std::int64_t seconds)
{
    out += 'P';
    if (seconds <= 0) {
        out += "T0S";
        return;
    }
    const std::int64_t days = seconds / 86400;
    if (days > 0) {
        AppendDigits(out, days, 1);
        out += 'D';
    }
    out += 'T';
    const std::int64_t h = (seconds / 3600) % 24, m = (seconds / 60) % 60, s = seconds % 60;
    if (h > 0) {
        AppendDigits(out, h, 1);
        out += 'H';
    }
    if (m > 0) {
        AppendDigits(out, m, 1);
        out += 'M';
    }
    AppendDigits(out, s, 1);
    out += 'S';
}

// E.g. -1250 gives "-12.50", and 5 gives "0.05" because cents are zero-padded to two digits.
void AppendCents(std::string& out, std::int64_t cents)
{
    if (cents < 0) {
        out += '-';
        cents = -cents;
    }
    AppendDigits(out, cents / 100, 1);
    out += '.';
    AppendDigits(out, cents % 100, 2);
}

// Only digits and one '.' are allowed; a sign, a comma, a second dot or text with no digit is
// refused. Fraction digits past the second are ignored, not rounded, and a single digit means
// tenths: "99.5" gives 9950, "1.999" gives 199 and ".5" gives 50. The 15-character cap keeps whole
// * 100 within int64.
std::optional<std::int64_t> ParsePriceCents(std::string_view text)
{
    const std::string t = Trimmed(text);
    if (t.empty() || t.size() > 15)
        return std::nullopt;
    std::int64_t whole = 0, frac = 0;
    int fracDigits = 0;
    bool dot = false, digits = false;
    for (char c : t) {
        if (c == '.' && !dot) {
            dot = true;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (!dot) {
                whole = whole * 10 + (c - '0');
            } else if (fracDigits < 2) {
                frac = frac * 10 + (c - '0');
                ++fracDigits;
            }
        } else {
            return std::nullopt;
        }
    }
    if (!digits)
        return std::nullopt;
    if (fracDigits == 1)
        frac *= 10;
    return whole * 100 + frac;
}

// The 18-character cap keeps v below 10^18, inside int64. A leading '-' is allowed, but "-" alone,
// '+' and blanks are refused.
std::optional<std::int64_t> ParseInt(std::string_view t)
{
    if (t.empty() || t.size() > 18)
        return std::nullopt;
    bool negative = false;
    std::size_t i = 0;
    if (t[0] == '-') {
        negative = true;
        i = 1;
        if (t.size() == 1)
            return std::nullopt;
    }
    std::int64_t v = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9')
            return std::nullopt;
        v = v * 10 + (t[i] - '0');
    }
    return negative ? -v : v;
}

std::string Lowered(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Every byte up to 0x20 counts as blank, C0 controls included. Empty or all-blank text gives an
// empty string.
std::string Trimmed(std::string_view text)
{
    std::size_t a = 0, b = text.size();
    while (a < b && static_cast<unsigned char>(text[a]) <= 0x20)
        ++a;
    while (b > a && static_cast<unsigned char>(text[b - 1]) <= 0x20)
        --b;
    return std::string(text.substr(a, b - a));
}
