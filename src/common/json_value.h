#pragma once
// A small JSON value for the endpoint's lines: objects keep their members in
// the order they were written (a client's "values" are written in its order,
// a result lists registers in the order asked), numbers keep the text they
// were written with (a request's id goes back exactly as it came). Parsing is
// strict (RFC 8259, UTF-8 only), bounded in depth, and never throws on any
// input.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace json {

class Value {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };
    using Member = std::pair<std::string, Value>;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_type(Type::Bool), m_bool(b) {}
    Value(int n) : m_type(Type::Number), m_text(std::to_string(n)) {}
    Value(long long n) : m_type(Type::Number), m_text(std::to_string(n)) {}
    Value(const char* s) : m_type(Type::String), m_text(s) {}
    Value(std::string s) : m_type(Type::String), m_text(std::move(s)) {}

    static Value array() { Value v; v.m_type = Type::Array; return v; }
    static Value object() { Value v; v.m_type = Type::Object; return v; }
    // A number from its JSON text (which the caller has checked).
    static Value number(std::string text) { Value v; v.m_type = Type::Number; v.m_text = std::move(text); return v; }

    Type type() const { return m_type; }
    bool isNull() const { return m_type == Type::Null; }
    bool isBool() const { return m_type == Type::Bool; }
    bool isNumber() const { return m_type == Type::Number; }
    bool isString() const { return m_type == Type::String; }
    bool isArray() const { return m_type == Type::Array; }
    bool isObject() const { return m_type == Type::Object; }

    bool asBool() const { return m_bool; }
    // String contents, or a number's text.
    const std::string& text() const { return m_text; }
    // The number as an integer when it is written as one (digits with an
    // optional minus sign: no fraction, no exponent, so neither 3.0 nor
    // 2.9999999999999999 is 3) and lies within [lo, hi].
    std::optional<long long> integer(long long lo, long long hi) const;

    const std::vector<Value>& items() const { return m_items; }
    const std::vector<Member>& members() const { return m_members; }
    // The first member of that name, or nullptr.
    const Value* find(const std::string& key) const;

    Value& append(Value v);
    // Adds a member (at the end; a second one of the same name is kept too,
    // as the parser keeps what it read).
    Value& insert(std::string key, Value v);
    // Sets a member: the first one of that name gets v, or v is added at the
    // end when there is none (a document filled in steps, where a later
    // value of a name stands for an earlier one).
    Value& set(std::string key, Value v);
    // A copy with the members of every object, at every depth, in name order
    // (byte order of the UTF-8 names, which is code point order); members of
    // the same name keep their order among themselves. Items of arrays keep
    // theirs. Written out, it is what a writer that keeps its objects sorted
    // by name writes.
    Value sorted() const;

    // Compact JSON text, one line.
    std::string dump() const;
    void dumpTo(std::string& out) const;
    // The layout of the files the program writes (profiles, exports): each
    // member or item on a line of its own, indented by four spaces a level,
    // "name": value, a line end after the whole document. Members in their
    // order here, so a file keeps its layout when they are inserted sorted.
    std::string dumpIndented() const;
    void dumpIndentedTo(std::string& out, int depth) const;

private:
    Type m_type = Type::Null;
    bool m_bool = false;
    std::string m_text;
    std::vector<Value> m_items;
    std::vector<Member> m_members;
};

struct ParseError {
    std::size_t offset = 0;
    std::string what;
};

// The nesting a document may have; deeper ones are refused (no recursion
// without bound on what a client sends).
constexpr int kMaxDepth = 64;

// Parses one whole document (white space around it allowed). On failure
// returns nullopt and fills *error.
std::optional<Value> parse(const char* data, std::size_t size, ParseError* error = nullptr);
inline std::optional<Value> parse(const std::string& s, ParseError* error = nullptr)
{
    return parse(s.data(), s.size(), error);
}

// s as a JSON string literal, quotes included.
void quoteTo(std::string& out, const std::string& s);

} // namespace json
