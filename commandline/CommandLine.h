// Command lines as GNU programs take them, for the project's programs: each program declares its
// options once, in a table of Option (or of a type derived from it), and that table drives the
// parse (getopt_long, glibc's or mingw-w64's), the option listing of its --help and the words its
// shell completion offers. Standard C++ and <getopt.h>; no Qt, no other system header.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace commandline {

// A wrong option or option value. The message names the option and what it takes; the program
// prints it after its own name and exits with its usage status.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `text` in quotes for a message: printable ASCII as it stands, every other byte as \xHH, so that
// a message never carries a terminal's control sequence (out of a command line or a file).
std::string Quoted(std::string_view text);

// What a shell's completion offers for an option's value, besides its fixed `words`.
enum class Completes { Nothing, Files, Interfaces };

// One option of a program.
struct Option {
  std::string_view section;  // the heading it stands under in the help
  char shortName = 0;        // 't' for -t; 0: none
  std::string_view name;     // "--timeout"
  std::string_view value;    // what it takes, as the help names it ("SECONDS"); empty: a flag
  std::string_view help;     // lines, '\n' between them
  std::span<const std::string_view> words = {};  // the values it takes, where they are a fixed set
  Completes completes = Completes::Nothing;
};

// A program's table seen as its options: an array of Option, or of a type derived from Option that
// adds what the program itself needs (what the option sets, where it applies).
class Table {
 public:
  template <typename Entry, std::size_t N>
  requires std::is_base_of_v<Option, Entry>
  constexpr Table(const Entry (&entries)[N])  // NOLINT(google-explicit-constructor)
      : entries_(entries), size_(N), at_([](const void* entries, std::size_t k) -> const Option& {
          return static_cast<const Entry*>(entries)[k];
        }) {}

  std::size_t size() const { return size_; }
  const Option& operator[](std::size_t k) const { return at_(entries_, k); }

 private:
  const void* entries_;
  std::size_t size_;
  const Option& (*at_)(const void*, std::size_t);
};

// Called for each option given, in the order given: its index in the table and its value (empty
// for a flag). Returning false ends the parse there, as --help does in a program that answers it
// at once, whatever follows.
using OptionHandler = std::function<bool(std::size_t option, const std::string& value)>;
// Called for each operand, in order, between the options it stands among.
using OperandHandler = std::function<void(const std::string& operand)>;

// Parses the arguments after the program's name as getopt_long does: short options bundle (-qv)
// and take their value attached or as the next argument (-t5, -t 5); long options take it after
// '=' or as the next argument; options and operands mix; "--" ends the options, and a lone "-" is
// an operand. A long option may be abbreviated to any prefix that names it (FindLong). Throws
// UsageError for an unknown or ambiguous option, a missing value, or a value given to a flag; a
// handler may throw too. One parse at a time (getopt_long keeps its state in globals).
void Parse(const Table& table, const std::vector<std::string>& arguments,
           const OptionHandler& onOption, const OperandHandler& onOperand);

// The option a long name given on the command line names ("--timeout" or "--time", without any
// "=VALUE"): the option of that name; else the one option whose name begins with it; else, of the
// several that begin with it, the one whose name begins every other's ("--out" names --output,
// though --output-file begins alike). Nothing for an unknown or ambiguous name.
std::optional<std::size_t> FindLong(const Table& table, std::string_view given);

// How the help lists the options: the option from column `indent`, its description from
// `indent + width` (on a line of its own when the option leaves no blank before that); `joiner`
// between a long option and its value ('=': "--timeout=SECONDS"; ' ': "--delay MS").
struct HelpLayout {
  std::size_t indent = 2;
  std::size_t width = 24;
  char joiner = '=';
};

// "-t, --timeout=SECONDS", "    --expect=N": an option as the help names it.
std::string Term(const Option& option, char joiner);

// Appends `term`, `indent` blanks in, and the first line of `description` `width` further on (on
// the next line when `term` does not leave a blank before that); its other lines follow in the same
// column.
void AppendEntry(std::string& text, std::size_t indent, std::string_view term, std::size_t width,
                 std::string_view description);

// The option listing: under each section's heading (a blank line and the heading before it), its
// options in table order with their descriptions. `describe` gives an option's description where
// it is not its `help` as it stands.
std::string OptionsHelp(const Table& table, const HelpLayout& layout,
                        const std::function<std::string(std::size_t option)>& describe = {});

// A shell completion script written from a template: each placeholder becomes blank-separated
// words, from the table in its order:
//   @OPTIONS@            every option as typed: "-t", and "--timeout=" for one that takes a value
//   @SHORT_VALUES@       each short option that takes a value with its long name: "t--timeout"
//   @WORD_OPTIONS@       each option with a fixed set of values, quoted: "'--output=text json'"
//   @FILE_OPTIONS@       each option whose value is a file name: "--file"
//   @INTERFACE_OPTIONS@  each option whose value is a network interface's name: "--interface"
std::string CompletionScript(std::string_view scriptTemplate, const Table& table);

}  // namespace commandline
