#pragma once
// A command line's options as a table: each option's names, whether it takes
// a value, the value's name, its description and the check of its value.
// One reader serves every command of bkl52x-cli and the window, and the
// option lists of their --help texts are made from the same tables.
// Standard library only: the window hands its argv over as it is.
//
// The rules:
//   --name VALUE and --name=VALUE give a value; a flag takes no "=VALUE".
//   A separate VALUE that looks like an option (begins with '-', is not a
//   negative number and not "-" alone) is refused, the word left to be read
//   as what it is: "--output --pre 3" is a missing file name, not a file
//   named "--pre". --name=VALUE is taken as written, '-' or not.
//   An option marked once is refused the second time.

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace opts {

enum class Takes {
    Nothing,       // a flag
    Value,         // --name VALUE or --name=VALUE
    OptionalValue, // --name or --name=VALUE
};

// What is wrong with a value, empty when it is fine.
using Check = std::function<std::string(const std::string& value)>;

struct Option {
    std::string name;  // "--output"
    std::string alias; // "-h" beside "--help"; empty for none
    Takes takes = Takes::Nothing;
    std::string valueName;   // "FILE", "520|521"
    std::string description; // its lines, '\n' between them, as --help shows them
    Check check;             // none: every value is taken
    bool once = false;       // given twice is an error
    std::string valueNoun = "a value"; // "--port needs a path"
    // Listed in the command's help, read elsewhere (an option of the whole
    // program that means something particular to this command).
    bool listedOnly = false;
};

// The three kinds of option.
Option flag(std::string name, std::string description, std::string alias = {});
Option valued(std::string name, std::string valueName, std::string description, Check check = {});
// --name alone, or --name=VALUE: never a separate word.
Option optionalValue(std::string name, std::string valueName, std::string description, Check check = {});

struct Table {
    std::vector<Option> options;
    // Where the descriptions begin in the help's option list.
    std::size_t column = 20;

    const Option* find(const std::string& name) const;
    // The option word (without its "=VALUE") is one of this table that takes
    // a separate value: "--output", not "--output=x" or "--comment".
    bool takesNextWord(const std::string& word) const;
};

// A word that stands for an option where a value is expected.
bool looksLikeOption(const std::string& word);

struct Match {
    enum class Kind {
        None,  // the word is no option of the table; nothing taken
        Found, // option (and value) taken
        Error, // error says what is wrong
    };
    Kind kind = Kind::None;
    const Option* option = nullptr;
    std::optional<std::string> value; // Found: the value, when one was given
    std::string error;
};

// Reads a command line word by word against one table, remembering what it
// has seen (for options given once).
class Reader {
public:
    explicit Reader(const Table& table) : m_table(table) {}

    // args[i] read: Found and Error step i past the words they took (a
    // separate value that looks like an option is not taken), None leaves it.
    Match read(const std::vector<std::string>& args, std::size_t& i);

private:
    const Table& m_table;
    std::set<std::string> m_seen;
};

// A whole command line read against one table.
struct Parsed {
    std::vector<std::pair<const Option*, std::optional<std::string>>> given; // in order
    std::vector<std::string> rest; // the words that are no option of the table, in order
    std::string error;             // the first error; nothing else is read after it

    bool has(const std::string& name) const;
    // The last value given to the option.
    std::optional<std::string> value(const std::string& name) const;
};
Parsed parse(const Table& table, const std::vector<std::string>& args);

// "  --name VALUE    description..." lines of the table, '\n' ended.
std::string helpList(const Table& table);

} // namespace opts
