#include "json_text.h"

#include "talvoro.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <cmath>
#include <stdexcept>

namespace talvoro {
namespace {

void append_u_escape(QByteArray& out, unsigned unit)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hex[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence starting at s[i]; the input was validated when it was parsed.
char32_t next_code_point(const std::string& s, size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (int k = 1; k < len && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<size_t>(len);
    return cp;
}

void append_string(QByteArray& out, const std::string& s, bool ascii_only)
{
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const size_t start = i;
        const char32_t cp = next_code_point(s, i);
        switch (cp) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case '\b': out += "\\b"; continue;
        case '\f': out += "\\f"; continue;
        default: break;
        }
        if (cp < 0x20) {
            append_u_escape(out, cp);
        } else if (cp < 0x7F) {
            out += static_cast<char>(cp);
        } else if (!ascii_only) {
            out.append(s.data() + start, static_cast<qsizetype>(i - start));
        } else if (cp <= 0xFFFF) {
            append_u_escape(out, cp);
        } else {
            const char32_t v = cp - 0x10000;
            append_u_escape(out, 0xD800 + (v >> 10));
            append_u_escape(out, 0xDC00 + (v & 0x3FF));
        }
    }
    out += '"';
}

// The shortest decimal digits that read back as the same double (std::to_chars guarantees
// that; the JSON library's own dump() does not always find them), laid out as that library
// lays out numbers: fixed notation with at least one digit after the point from 1e-4 up to
// 1e15, exponent notation outside; non-finite values, which JSON cannot hold, as null.
QByteArray shortest_double(double x)
{
    if (!std::isfinite(x))
        return "null";
    QByteArray out;
    if (std::signbit(x)) {
        out += '-';
        x = -x;
    }
    if (x == 0.0)
        return out + "0.0";
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific).ptr;
    const std::string sci(buf, end);  // "d.ddde+XX": the digits and the decimal exponent
    const size_t e_at = sci.find('e');
    std::string digits = sci.substr(0, e_at);
    if (digits.size() > 1)
        digits.erase(1, 1);  // the point
    const int k = static_cast<int>(digits.size());
    const int n = std::stoi(sci.substr(e_at + 1)) + 1;  // where the point goes in `digits`
    constexpr int MIN_EXP = -4;
    constexpr int MAX_EXP = 15;
    if (k <= n && n <= MAX_EXP)
        return out + QByteArray::fromStdString(digits + std::string(size_t(n - k), '0') + ".0");
    if (0 < n && n <= MAX_EXP)
        return out + QByteArray::fromStdString(digits.substr(0, size_t(n)) + "." + digits.substr(size_t(n)));
    if (MIN_EXP < n && n <= 0)
        return out + QByteArray::fromStdString("0." + std::string(size_t(-n), '0') + digits);
    out += QByteArray::fromStdString(k == 1 ? digits : digits.substr(0, 1) + "." + digits.substr(1));
    const int exp = n - 1;
    out += exp < 0 ? "e-" : "e+";
    const QByteArray mag = QByteArray::number(std::abs(exp));
    return out + (mag.size() < 2 ? "0" + mag : mag);
}

void append_value(QByteArray& out, const Json& v, const JsonStyle& style, int depth)
{
    const QByteArray pad_inner(style.indent * (depth + 1), ' ');
    const QByteArray pad_outer(style.indent * depth, ' ');
    switch (v.type()) {
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += QByteArray::number(v.get<std::int64_t>()); return;
    case Json::value_t::number_unsigned: out += QByteArray::number(v.get<std::uint64_t>()); return;
    case Json::value_t::number_float: out += shortest_double(v.get<double>()); return;
    case Json::value_t::string: append_string(out, v.get_ref<const std::string&>(), style.ascii_only); return;
    case Json::value_t::array:
    case Json::value_t::object: {
        const bool is_object = v.is_object();
        if (v.empty()) {
            out += is_object ? "{}" : "[]";
            return;
        }
        out += is_object ? "{" : "[";
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += ",";
            first = false;
            out += LINE_ENDING;
            out += pad_inner;
            if (is_object) {
                append_string(out, it.key(), style.ascii_only);
                out += ": ";
            }
            append_value(out, it.value(), style, depth + 1);
        }
        out += LINE_ENDING;
        out += pad_outer;
        out += is_object ? "}" : "]";
        return;
    }
    default: out += "null"; return;
    }
}

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned c = p[i];
        int len;
        char32_t cp;
        if (c < 0x80) { ++i; continue; }
        if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; cp = c & 0x0F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; cp = c & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

// Deeper nesting than any file of ours holds. The JSON library copies, compares and destroys
// values recursively, as does our writer, so a file of a few hundred kilobytes of brackets would
// overflow the stack at start-up; such text is refused before it is parsed.
constexpr int MAX_DEPTH = 512;

// Follows JSON text byte by byte and tells which bytes belong to strings (their quotes included),
// so that the scans below look at brackets and numbers only where they are JSON's own.
class StringScan {
public:
    bool in_string(char c)
    {
        if (_in) {
            if (_escaped)
                _escaped = false;
            else if (c == '\\')
                _escaped = true;
            else if (c == '"')
                _in = false;
            return true;
        }
        _in = c == '"';
        return _in;
    }

private:
    bool _in = false;
    bool _escaped = false;
};

void check_depth(const QByteArray& bytes)
{
    int depth = 0;
    StringScan strings;
    for (const char c : bytes) {
        if (strings.in_string(c))
            continue;
        if (c == '[' || c == '{') {
            if (++depth > MAX_DEPTH)
                throw std::runtime_error("the JSON text nests deeper than " + std::to_string(MAX_DEPTH) + " levels");
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

// Whether a JSON number token is too large for a double; false for anything that reads as one
// (including values that round to zero) and for text that is no number.
bool overflows_double(std::string_view token)
{
    double value = 0;
    const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (error == std::errc())
        return std::isinf(value);
    if (error != std::errc::result_out_of_range)
        return false;
    // Out of range either way: too large or too small. Which one is the decimal magnitude's sign.
    std::size_t i = token.empty() || token[0] != '-' ? 0 : 1;
    long long magnitude = 0;
    bool seen_digit = false, after_point = false;
    for (; i < token.size() && token[i] != 'e' && token[i] != 'E'; ++i) {
        const char c = token[i];
        if (c == '.') {
            after_point = true;
        } else if (!seen_digit && c == '0') {
            if (after_point)
                --magnitude;
        } else {
            if (!seen_digit)
                seen_digit = true;
            if (!after_point)
                ++magnitude;
        }
    }
    long long exponent = 0;
    bool negative = false;
    if (i < token.size()) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-'))
            negative = token[i++] == '-';
        for (; i < token.size(); ++i)
            exponent = std::min(exponent * 10 + (token[i] - '0'), 1LL << 40);
    }
    return seen_digit && magnitude + (negative ? -exponent : exponent) > 0;
}

// The text with every number too large for a double replaced by null.
QByteArray with_nulls_for_overflows(const QByteArray& bytes)
{
    QByteArray out;
    StringScan strings;
    qsizetype copied = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (strings.in_string(c) || (c != '-' && (c < '0' || c > '9')))
            continue;
        qsizetype end = i;
        while (end < bytes.size() && std::strchr("0123456789+-.eE", bytes[end]) && bytes[end] != '\0')
            ++end;
        if (overflows_double(std::string_view(bytes.constData() + i, static_cast<std::size_t>(end - i)))) {
            out += bytes.mid(copied, i - copied);
            out += "null";
            copied = end;
        }
        i = end - 1;
    }
    if (copied == 0)
        return bytes;
    out += bytes.mid(copied);
    return out;
}

}  // namespace

QByteArray write_json(const Json& value, const JsonStyle& style)
{
    QByteArray out;
    append_value(out, value, style, 0);
    return out;
}

Json parse_json_strict(const QByteArray& bytes_in, OutOfRange numbers)
{
    // Our writer never puts a byte-order mark; an editor that saved the file may have.
    QByteArray bytes = bytes_in.startsWith("\xEF\xBB\xBF") ? bytes_in.mid(3) : bytes_in;
    if (!is_valid_utf8(bytes))
        throw std::runtime_error("the file is not valid UTF-8 text");
    check_depth(bytes);
    if (numbers == OutOfRange::Null)
        bytes = with_nulls_for_overflows(bytes);
    try {
        return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
    } catch (const Json::exception& e) {
        throw std::runtime_error(e.what());
    }
}

QString to_qstring(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get_ref<const std::string&>()) : QString();
}

Json from_qstring(const QString& text)
{
    return Json(text.toStdString());
}

bool truthy(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return false;
    case Json::value_t::boolean: return value.get<bool>();
    case Json::value_t::number_integer: return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned: return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float: return value.get<double>() != 0.0;
    case Json::value_t::string: return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object: return !value.empty();
    default: return false;
    }
}

}  // namespace talvoro
