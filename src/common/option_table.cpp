/*
 * Matches command line words against a table of options and prints the same table as help text.
 * parse() drives a Reader along the words: read() classifies the word at the index and moves the
 * index past what it consumed, and parse() files the outcome under given, rest or error. Results
 * point into the table's options vector, so the table must outlive them and stay unmodified.
 */
#include "common/option_table.h"

#include <cctype>

namespace opts {

namespace {

bool startsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}

// "-5", "-0.25", "-.5": a value, not an option.
bool negativeNumber(const std::string& word)
{
    if (word.size() < 2 || word[0] != '-')
        return false;
    bool digit = false;
    bool point = false;
    // At most one point and at least one digit: "-1.2.3", "-1e5" and "-." return false and so
    // count as options in looksLikeOption().
    for (std::size_t i = 1; i < word.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(word[i]);
        if (std::isdigit(c))
            digit = true;
        else if (c == '.' && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

std::string shown(const Option& o)
{
    std::string s = o.alias.empty() ? o.name : o.alias + ", " + o.name;
    switch (o.takes) {
    case Takes::Nothing: break;
    case Takes::Value: s += " " + o.valueName; break;
    case Takes::OptionalValue: s += "[=" + o.valueName + "]"; break;
    }
    return s;
}

} // namespace

Option flag(std::string name, std::string description, std::string alias)
{
    Option o;
    o.name = std::move(name);
    o.alias = std::move(alias);
    o.description = std::move(description);
    return o;
}

Option valued(std::string name, std::string valueName, std::string description, Check check)
{
    Option o;
    o.name = std::move(name);
    o.takes = Takes::Value;
    o.valueName = std::move(valueName);
    o.description = std::move(description);
    o.check = std::move(check);
    return o;
}

Option optionalValue(std::string name, std::string valueName, std::string description, Check check)
{
    Option o = valued(std::move(name), std::move(valueName), std::move(description), std::move(check));
    o.takes = Takes::OptionalValue;
    return o;
}

const Option* Table::find(const std::string& name) const
{
    // Entries marked listedOnly are found here too, although read() passes over them;
    // takesNextWord() therefore tests the flag itself.
    for (const Option& o : options)
        if (o.name == name || (!o.alias.empty() && o.alias == name))
            return &o;
    return nullptr;
}

bool Table::takesNextWord(const std::string& word) const
{
    const Option* o = find(word);
    return o && !o->listedOnly && o->takes == Takes::Value;
}

bool looksLikeOption(const std::string& word)
{
    return word.size() > 1 && word[0] == '-' && !negativeNumber(word);
}

Match Reader::read(const std::vector<std::string>& args, std::size_t& i)
{
    const std::string& word = args[i];
    Match m;
    const Option* option = nullptr;
    std::optional<std::string> value;
    for (const Option& o : m_table.options) {
        if (o.listedOnly)
            continue;
        if (word == o.name || (!o.alias.empty() && word == o.alias)) {
            option = &o;
            break;
        }
        // The main name accepts "=VALUE", the alias does not. "--output=" yields an empty but
        // present value, so the next word is not consumed and the check still runs. A flag written
        // with "=" matches nothing and ends up in rest.
        if (o.takes != Takes::Nothing && startsWith(word, o.name + "=")) {
            option = &o;
            value = word.substr(o.name.size() + 1);
            break;
        }
    }
    if (!option)
        return m;
    m.option = option;
    m.kind = Match::Kind::Error;
    if (option->takes == Takes::Value && !value) {
        if (i + 1 >= args.size()) {
            m.error = option->name + " needs " + option->valueNoun;
            ++i;
            return m;
        }
        if (looksLikeOption(args[i + 1])) {
            m.error = option->name + " needs " + option->valueNoun + ", not the option '" + args[i + 1] + "'";
            ++i;
            return m;
        }
        value = args[++i];
    }
    ++i;
    // Keyed by the main name, so an alias and its long form count as the same option. The index is
    // already past any value, and a duplicate is reported before its value is checked.
    if (option->once && !m_seen.insert(option->name).second) {
        m.error = option->name + " is given twice";
        return m;
    }
    if (value && option->check) {
        m.error = option->check(*value);
        if (!m.error.empty())
            return m;
    }
    m.kind = Match::Kind::Found;
    m.value = std::move(value);
    return m;
}

bool Parsed::has(const std::string& name) const
{
    for (const auto& g : given)
        if (g.first->name == name)
            return true;
    return false;
}

std::optional<std::string> Parsed::value(const std::string& name) const
{
    std::optional<std::string> v;
    // A later occurrence without a value does not erase an earlier one: "--x=1 --x" still gives
    // "1".
    for (const auto& g : given)
        if (g.first->name == name && g.second)
            v = g.second;
    return v;
}

Parsed parse(const Table& table, const std::vector<std::string>& args)
{
    Parsed p;
    Reader reader(table);
    for (std::size_t i = 0; i < args.size();) {
        const Match m = reader.read(args, i);
        switch (m.kind) {
        // read() leaves the index alone for None, so it must advance here or the loop would never
        // end.
        case Match::Kind::None: p.rest.push_back(args[i++]); break;
        case Match::Kind::Found: p.given.emplace_back(m.option, m.value); break;
        case Match::Kind::Error: p.error = m.error; return p;
        }
    }
    return p;
}

std::string helpList(const Table& table)
{
    std::string text;
    const std::string indent(table.column, ' ');
    for (const Option& o : table.options) {
        // With column 20, text of up to 18 characters is padded to 20, which leaves at least two
        // spaces; from 19 on the description moves to the next line.
        std::string line = "  " + shown(o);
        // A name too long for its column gets its description below it.
        if (line.size() + 2 > table.column)
            line += "\n" + indent;
        else
            line.resize(table.column, ' ');
        std::size_t from = 0;
        // Runs at least once, so an empty description still ends its line.
        for (;;) {
            const std::size_t end = o.description.find('\n', from);
            line += o.description.substr(from, end == std::string::npos ? std::string::npos : end - from);
            line += '\n';
            if (end == std::string::npos)
                break;
            from = end + 1;
            line += indent;
        }
        text += line;
    }
    return text;
}

} // namespace opts
