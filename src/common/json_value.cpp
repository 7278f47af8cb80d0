/*
 * Holds, edits, writes and reads JSON values. Reading is a recursive descent over one cursor: each
 * step consumes what it accepts, and a false result unwinds the whole descent while the first
 * error is kept. Arrays and objects are filled through the same append and insert that other
 * callers use. Writing walks the tree recursively, either compactly or indented, and both forms
 * share the scalar and string output.
 */
#include "common/json_value.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace json {

std::optional<long long> Value::integer(long long lo, long long hi) const
{
    if (m_type != Type::Number)
        return std::nullopt;
    // The longest long long takes 20 characters, a minus sign and 19 digits, so longer text cannot
    // fit and is refused before conversion.
    const std::string& t = m_text;
    // Read from the text exactly: a fraction or an exponent makes it no
    // integer, however close to one it lies (a double would round
    // 0.99999999999999999 to 1).
    if (t.find_first_of(".eE") != std::string::npos || t.size() > 20)
        return std::nullopt;
    // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
    // look like a failure here.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    if (errno != 0 || end != t.c_str() + t.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

const Value* Value::find(const std::string& key) const
{
    // A linear scan, so the first of several equal names wins. The result points into m_members: a
    // later insert may move the members and leave it dangling.
    for (const Member& m : m_members)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

Value& Value::append(Value v)
{
    // Appending turns a default null value into an array. The returned reference holds until the
    // next append, which may reallocate the items.
    m_type = Type::Array;
    m_items.push_back(std::move(v));
    return m_items.back();
}

Value& Value::insert(std::string key, Value v)
{
    m_type = Type::Object;
    m_members.emplace_back(std::move(key), std::move(v));
    return m_members.back().second;
}

Value& Value::set(std::string key, Value v)
{
    m_type = Type::Object;
    for (Member& m : m_members) {
        if (m.first == key) {
            // Replaced in place, so the member keeps its position in the written text; later
            // members of the same name stay as they are.
            m.second = std::move(v);
            return m.second;
        }
    }
    return insert(std::move(key), std::move(v));
}

Value Value::sorted() const
{
    // Children are sorted while they are copied, so each level only has to order its own member
    // list at the end.
    Value copy;
    copy.m_type = m_type;
    copy.m_bool = m_bool;
    copy.m_text = m_text;
    copy.m_items.reserve(m_items.size());
    for (const Value& item : m_items)
        copy.m_items.push_back(item.sorted());
    copy.m_members.reserve(m_members.size());
    for (const Member& m : m_members)
        copy.m_members.emplace_back(m.first, m.second.sorted());
    // std::string compares its chars as unsigned char: byte order.
    std::stable_sort(copy.m_members.begin(), copy.m_members.end(),
                     [](const Member& a, const Member& b) { return a.first < b.first; });
    return copy;
}

void quoteTo(std::string& out, const std::string& s)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : s) {
        // With a signed char, bytes from 0x80 up would be negative, pass the test for control
        // characters below and index hex out of range.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                // Bytes from 0x80 up go out unchanged, so UTF-8 text is not escaped.
                out += ch;
            }
        }
    }
    out += '"';
}

void Value::dumpTo(std::string& out) const
{
    switch (m_type) {
    case Type::Null: out += "null"; break;
    case Type::Bool: out += m_bool ? "true" : "false"; break;
    // The stored text goes out as it is, so 1.0 does not turn into 1 and long numbers lose no
    // digits.
    case Type::Number: out += m_text; break;
    case Type::String: quoteTo(out, m_text); break;
    case Type::Array:
        out += '[';
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (i)
                out += ',';
            m_items[i].dumpTo(out);
        }
        out += ']';
        break;
    case Type::Object:
        out += '{';
        for (std::size_t i = 0; i < m_members.size(); ++i) {
            if (i)
                out += ',';
            quoteTo(out, m_members[i].first);
            out += ':';
            m_members[i].second.dumpTo(out);
        }
        out += '}';
        break;
    }
}

std::string Value::dump() const
{
    std::string out;
    dumpTo(out);
    return out;
}

void Value::dumpIndentedTo(std::string& out, int depth) const
{
    // Scalars get no indentation or line break here: the caller has already written the indent and
    // name, and adds the comma and line end afterwards.
    if (!isArray() && !isObject()) {
        dumpTo(out);
        return;
    }
    // The members or items one a line, four spaces deeper than the brackets;
    // an empty one still has its closing bracket on a line of its own.
    const std::string inner(static_cast<std::size_t>(4 * (depth + 1)), ' ');
    out += isArray() ? "[\n" : "{\n";
    const std::size_t count = isArray() ? m_items.size() : m_members.size();
    for (std::size_t i = 0; i < count; ++i) {
        out += inner;
        if (isArray()) {
            m_items[i].dumpIndentedTo(out, depth + 1);
        } else {
            quoteTo(out, m_members[i].first);
            out += ": ";
            m_members[i].second.dumpIndentedTo(out, depth + 1);
        }
        out += i + 1 < count ? ",\n" : "\n";
    }
    // The closing bracket lines up with the line that opened it, one level less than the contents.
    // An empty array at depth 0 is "[", a line break and "]".
    out.append(static_cast<std::size_t>(4 * depth), ' ');
    out += isArray() ? ']' : '}';
}

std::string Value::dumpIndented() const
{
    std::string out;
    dumpIndentedTo(out, 0);
    // Added here and not in the recursive function, which would otherwise break the line after
    // each nested value, before its comma.
    out += '\n';
    return out;
}

namespace {

class Parser {
public:
    // The text is not copied, so the buffer must outlive the parser.
    Parser(const char* data, std::size_t size) : m_p(data), m_begin(data), m_end(data + size) {}

    std::optional<Value> document()
    {
        skipSpace();
        Value v;
        if (!value(v, 0))
            return std::nullopt;
        skipSpace();
        // value() stops after one value, so for "1 2" the cursor stands at the 2 and the error
        // offset is 2.
        if (m_p != m_end)
            return fail("text after the JSON value");
        return v;
    }

    ParseError error;

private:
    std::nullopt_t fail(const char* what)
    {
        // The first failure stays, with the cursor where reading stopped; a later call cannot
        // overwrite it.
        if (error.what.empty()) {
            error.offset = static_cast<std::size_t>(m_p - m_begin);
            error.what = what;
        }
        return std::nullopt;
    }
    bool failed(const char* what)
    {
        fail(what);
        return false;
    }

    void skipSpace()
    {
        while (m_p != m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
    }

    bool literal(const char* word)
    {
        // The cursor moves with the word, so "trux" fails at offset 3. What follows the word is
        // left to the caller: "truex" passes here and is refused at the x.
        for (const char* w = word; *w; ++w, ++m_p)
            if (m_p == m_end || *m_p != *w)
                return failed("unknown literal");
        return true;
    }

    bool value(Value& out, int depth)
    {
        if (m_p == m_end)
            return failed("unexpected end of text");
        switch (*m_p) {
        // The depth grows at each opening bracket, so the outermost container has depth 1; items()
        // checks the limit.
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            std::string s;
            if (!string(s))
                return false;
            out = Value(std::move(s));
            return true;
        }
        case 't': if (!literal("true")) return false; out = Value(true); return true;
        case 'f': if (!literal("false")) return false; out = Value(false); return true;
        case 'n': if (!literal("null")) return false; out = Value(); return true;
        // Whatever starts no other value lands here, and number() refuses it unless it is a minus
        // sign or a digit.
        default: return number(out);
        }
    }

    bool digits()
    {
        const char* start = m_p;
        while (m_p != m_end && *m_p >= '0' && *m_p <= '9')
            ++m_p;
        return m_p != start;
    }

    bool number(Value& out)
    {
        const char* start = m_p;
        if (m_p != m_end && *m_p == '-')
            ++m_p;
        if (m_p == m_end)
            return failed("unexpected end of text");
        // A leading zero ends the integer part. For "012" the number read is 0, and the caller
        // then refuses the 1 as unexpected text.
        if (*m_p == '0') {
            ++m_p;
        } else if (*m_p >= '1' && *m_p <= '9') {
            digits();
        } else {
            return failed("unexpected character");
        }
        if (m_p != m_end && *m_p == '.') {
            ++m_p;
            if (!digits())
                return failed("digits expected after the decimal point");
        }
        if (m_p != m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p != m_end && (*m_p == '+' || *m_p == '-'))
                ++m_p;
            if (!digits())
                return failed("digits expected in the exponent");
        }
        // The source text is kept rather than converted, so range and precision are judged later,
        // in integer().
        out = Value::number(std::string(start, m_p));
        return true;
    }

    static void putUtf8(std::string& s, unsigned cp)
    {
        // The number of bytes follows from the size of the code point, six bits in each byte after
        // the first: U+20AC becomes E2 82 AC.
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    bool hex4(unsigned& cp)
    {
        cp = 0;
        // The cursor moves only past accepted digits, so an error offset points at the bad one.
        for (int i = 0; i < 4; ++i, ++m_p) {
            if (m_p == m_end)
                return failed("unexpected end of text");
            const char c = *m_p;
            cp <<= 4;
            if (c >= '0' && c <= '9')
                cp |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                cp |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                cp |= static_cast<unsigned>(c - 'A' + 10);
            else
                return failed("bad \\u escape");
        }
        return true;
    }

    // One UTF-8 sequence copied as it is; overlong forms, surrogates and
    // code points above U+10FFFF are refused.
    bool utf8(std::string& s)
    {
        // The first byte gives the length and the smallest code point that needs it. C0, C1 and F5
        // upward can start no valid sequence and fall through to the refusal.
        const auto c0 = static_cast<unsigned char>(*m_p);
        int more = 0;
        unsigned cp = 0;
        unsigned least = 0;
        if (c0 >= 0xC2 && c0 <= 0xDF) {
            more = 1; cp = c0 & 0x1F; least = 0x80;
        } else if (c0 >= 0xE0 && c0 <= 0xEF) {
            more = 2; cp = c0 & 0x0F; least = 0x800;
        } else if (c0 >= 0xF0 && c0 <= 0xF4) {
            more = 3; cp = c0 & 0x07; least = 0x10000;
        } else {
            return failed("text is not UTF-8");
        }
        const char* start = m_p++;
        for (int i = 0; i < more; ++i, ++m_p) {
            if (m_p == m_end || (static_cast<unsigned char>(*m_p) & 0xC0) != 0x80)
                return failed("text is not UTF-8");
            cp = (cp << 6) | (static_cast<unsigned char>(*m_p) & 0x3F);
        }
        // E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to D800, a
        // surrogate.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return failed("text is not UTF-8");
        // Appended only after all checks, so s never receives part of a bad sequence.
        s.append(start, m_p);
        return true;
    }

    bool string(std::string& s)
    {
        // Callers must have seen the quote at the cursor already; it is skipped without a check.
        ++m_p; // the opening quote
        for (;;) {
            if (m_p == m_end)
                return failed("unterminated string");
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') {
                ++m_p;
                return true;
            }
            if (c < 0x20)
                return failed("control character in a string");
            if (c >= 0x80) {
                if (!utf8(s))
                    return false;
                // utf8() has already moved the cursor past the sequence.
                continue;
            }
            if (c != '\\') {
                s += static_cast<char>(c);
                ++m_p;
                continue;
            }
            ++m_p;
            if (m_p == m_end)
                return failed("unterminated string");
            const char e = *m_p++;
            switch (e) {
            case '"': s += '"'; break;
            case '\\': s += '\\'; break;
            case '/': s += '/'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case 'u': {
                unsigned cp = 0;
                if (!hex4(cp))
                    return false;
                // A low half is valid only straight after a high one, and that pair is consumed
                // together below.
                if (cp >= 0xDC00 && cp <= 0xDFFF)
                    return failed("lone low surrogate");
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u')
                        return failed("lone high surrogate");
                    m_p += 2;
                    unsigned low = 0;
                    if (!hex4(low))
                        return false;
                    if (low < 0xDC00 || low > 0xDFFF)
                        return failed("lone high surrogate");
                    // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                    // 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                putUtf8(s, cp);
                break;
            }
            default: return failed("bad escape in a string");
            }
        }
    }

    // The items of an array or the members of an object, each read by
    // item(), up to the closing bracket.
    template <typename Item>
    bool items(char close, const char* expected, int depth, Item item)
    {
        // Checked before the contents are read, so the 65th nested bracket ends the descent and
        // the stack use stays bounded.
        if (depth > kMaxDepth)
            return failed("nested too deeply");
        ++m_p;
        skipSpace();
        // An empty container is accepted only here. After a comma the loop calls item() again, so
        // "[1,]" fails at the bracket.
        if (m_p != m_end && *m_p == close) {
            ++m_p;
            return true;
        }
        for (;;) {
            skipSpace();
            if (!item())
                return false;
            skipSpace();
            if (m_p == m_end)
                return failed("unexpected end of text");
            if (*m_p == ',') {
                ++m_p;
                continue;
            }
            if (*m_p == close) {
                ++m_p;
                return true;
            }
            return failed(expected);
        }
    }

    bool array(Value& out, int depth)
    {
        out = Value::array();
        return items(']', "',' or ']' expected", depth, [&] {
            Value item;
            // The same depth is passed on; value() adds one if the item opens a bracket itself.
            if (!value(item, depth))
                return false;
            out.append(std::move(item));
            return true;
        });
    }

    bool object(Value& out, int depth)
    {
        out = Value::object();
        return items('}', "',' or '}' expected", depth, [&] {
            // items() has skipped white space but not checked for the end, so that is done before
            // reading the byte.
            if (m_p == m_end || *m_p != '"')
                return failed("a member name expected");
            std::string key;
            if (!string(key))
                return false;
            skipSpace();
            if (m_p == m_end || *m_p != ':')
                return failed("':' expected");
            ++m_p;
            skipSpace();
            Value item;
            if (!value(item, depth))
                return false;
            // insert() and not set(): a repeated name is kept, and find() then returns the first.
            out.insert(std::move(key), std::move(item));
            return true;
        });
    }

    // The text needs no terminator, because the cursor is compared with m_end before a byte is
    // read.
    const char* m_p;
    const char* m_begin;
    const char* m_end;
};

} // namespace

std::optional<Value> parse(const char* data, std::size_t size, ParseError* error)
{
    Parser p(data, size);
    auto v = p.document();
    // On success *error is left untouched, so callers should look at the result first.
    if (!v && error)
        *error = p.error;
    return v;
}

} // namespace json
