#include "commandline/CommandLine.h"

#include <getopt.h>

#include <algorithm>
#include <mutex>

namespace commandline {

namespace {

UsageError UnknownShort(int c) {
  return UsageError("unknown option " + Quoted(std::string{'-', static_cast<char>(c)}));
}

// getopt_long's value for option k: its short name where it has one (so that -t and --timeout
// come back alike), else a number no character is.
int ValueOf(const Table& table, std::size_t k) {
  return table[k].shortName != 0 ? static_cast<unsigned char>(table[k].shortName)
                                 : 256 + static_cast<int>(k);
}

std::optional<std::size_t> IndexOf(const Table& table, int value) {
  for (std::size_t k = 0; k < table.size(); ++k) {
    if (ValueOf(table, k) == value) return k;
  }
  return std::nullopt;
}

// The options whose long name begins with `given` (at least a letter after the dashes).
std::vector<std::size_t> Candidates(const Table& table, std::string_view given) {
  std::vector<std::size_t> candidates;
  if (given.size() > 2) {
    for (std::size_t k = 0; k < table.size(); ++k) {
      if (table[k].name.starts_with(given)) candidates.push_back(k);
    }
  }
  return candidates;
}

// The message for a long option that getopt_long refused without naming an option of the table:
// `argument` is the argument as given, with any "=VALUE".
UsageError UnknownOrAmbiguous(const Table& table, std::string_view argument) {
  const std::string given(argument.substr(0, argument.find('=')));
  const auto candidates = Candidates(table, given);
  if (candidates.size() < 2) return UsageError("unknown option " + Quoted(given));
  std::string names;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    if (k > 0) names += k + 1 == candidates.size() ? " or " : ", ";
    names += table[candidates[k]].name;
  }
  return UsageError("option " + Quoted(given) + " is ambiguous: " + names);
}

// getopt_long's view of the table: the short options ("-:" first: operands come back in order as
// option 1, whatever POSIXLY_CORRECT says, and a missing value is told apart from an unknown
// option), and the long ones. A long option is listed under its name and under every shorter
// prefix that names it though other names begin alike (FindLong: "out" for --output), since
// getopt_long would call such a prefix ambiguous.
struct GetoptTable {
  std::string shorts = "-:";
  std::vector<std::string> names;
  std::vector<option> longs;

  explicit GetoptTable(const Table& table) {
    std::vector<std::size_t> owners;
    for (std::size_t k = 0; k < table.size(); ++k) {
      const Option& o = table[k];
      if (o.shortName != 0) {
        shorts += o.shortName;
        if (!o.value.empty()) shorts += ':';
      }
      for (std::size_t length = 3; length <= o.name.size(); ++length) {
        const std::string_view prefix = o.name.substr(0, length);
        if (length == o.name.size() ||
            (Candidates(table, prefix).size() > 1 && FindLong(table, prefix) == k)) {
          names.emplace_back(prefix.substr(2));
          owners.push_back(k);
        }
      }
    }
    for (std::size_t n = 0; n < names.size(); ++n) {
      const std::size_t k = owners[n];
      longs.push_back({names[n].c_str(), table[k].value.empty() ? no_argument : required_argument,
                       nullptr, ValueOf(table, k)});
    }
    longs.push_back({nullptr, 0, nullptr, 0});
  }
};

std::mutex getoptState;

}  // namespace

std::string Quoted(std::string_view text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  std::string quoted = "'";
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      quoted += c;
    } else {
      quoted += "\\x";
      quoted += Hex[b >> 4];
      quoted += Hex[b & 0xF];
    }
  }
  return quoted + "'";
}

void Parse(const Table& table, const std::vector<std::string>& arguments,
           const OptionHandler& onOption, const OperandHandler& onOperand) {
  const GetoptTable getopt(table);
  // getopt_long reorders nothing here ("-" first), but takes char*: copies it may point into.
  std::vector<std::string> copies = arguments;
  std::string programName = "program";
  std::vector<char*> argv = {programName.data()};
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(argv.size()) - 1;

  const std::lock_guard lock(getoptState);
  // A new argument list: optind 0 makes glibc's getopt start afresh, and mingw-w64's too (it sets
  // optreset then), whatever a parse before this one left behind.
  optind = 0;
  opterr = 0;  // the messages are ours
  for (;;) {
    const int c =
        getopt_long(argc, argv.data(), getopt.shorts.c_str(), getopt.longs.data(), nullptr);
    if (c == -1) break;
    if (c == 1) {
      onOperand(optarg);
      continue;
    }
    if (c == '?' || c == ':') {
      // optopt names the option when getopt_long found one: a missing value, or a value given to
      // a flag (only a long option can be given one, after '='); else it is the unknown short
      // option's character, or 0 for a long option it could not name.
      if (optopt == 0) throw UnknownOrAmbiguous(table, argv[static_cast<std::size_t>(optind - 1)]);
      const auto k = IndexOf(table, optopt);
      if (!k) throw UnknownShort(optopt);
      const Option& o = table[*k];
      if (o.value.empty()) throw UsageError(std::string(o.name) + " takes no value");
      throw UsageError(std::string(o.name) + " needs a value (" + std::string(o.value) + ")");
    }
    const auto k = IndexOf(table, c);
    if (!k) throw UnknownShort(c);
    if (!onOption(*k, optarg != nullptr ? std::string(optarg) : std::string())) return;
  }
  // After "--": operands only.
  for (int i = optind; i < argc; ++i) onOperand(argv[static_cast<std::size_t>(i)]);
}

std::optional<std::size_t> FindLong(const Table& table, std::string_view given) {
  const auto candidates = Candidates(table, given);
  for (const std::size_t k : candidates) {
    if (table[k].name == given) return k;
  }
  for (const std::size_t k : candidates) {
    const std::string_view name = table[k].name;
    if (std::all_of(candidates.begin(), candidates.end(),
                    [&](std::size_t other) { return table[other].name.starts_with(name); }))
      return k;
  }
  return std::nullopt;
}

std::string Term(const Option& option, char joiner) {
  std::string term = option.shortName != 0 ? std::string{'-', option.shortName, ',', ' '} : "    ";
  term += option.name;
  if (!option.value.empty()) term += joiner + std::string(option.value);
  return term;
}

void AppendEntry(std::string& text, std::size_t indent, std::string_view term, std::size_t width,
                 std::string_view description) {
  text.append(indent, ' ');
  text += term;
  if (term.size() < width) {
    text.append(width - term.size(), ' ');
  } else {
    text += '\n';
    text.append(indent + width, ' ');
  }
  for (std::size_t start = 0;;) {
    const std::size_t end = std::min(description.find('\n', start), description.size());
    text += description.substr(start, end - start);
    text += '\n';
    if (end == description.size()) break;
    start = end + 1;
    text.append(indent + width, ' ');
  }
}

std::string OptionsHelp(const Table& table, const HelpLayout& layout,
                        const std::function<std::string(std::size_t option)>& describe) {
  std::string text;
  std::string_view section;
  for (std::size_t k = 0; k < table.size(); ++k) {
    const Option& option = table[k];
    if (k == 0 || option.section != section) {
      section = option.section;
      text += '\n';
      text += section;
      text += '\n';
    }
    const std::string description = describe ? describe(k) : std::string(option.help);
    AppendEntry(text, layout.indent, Term(option, layout.joiner), layout.width, description);
  }
  return text;
}

std::string CompletionScript(std::string_view scriptTemplate, const Table& table) {
  std::vector<std::string> options, shortValues, wordOptions, fileOptions, interfaceOptions;
  for (std::size_t k = 0; k < table.size(); ++k) {
    const Option& o = table[k];
    const std::string name(o.name);
    if (o.shortName != 0) options.push_back(std::string{'-', o.shortName});
    options.push_back(name + (o.value.empty() ? "" : "="));
    if (o.value.empty()) continue;
    if (o.shortName != 0) shortValues.push_back(o.shortName + name);
    if (!o.words.empty()) {
      std::string words;
      for (const std::string_view word : o.words)
        words += (words.empty() ? "" : " ") + std::string(word);
      wordOptions.push_back("'" + name + "=" + words + "'");
    }
    if (o.completes == Completes::Files) fileOptions.push_back(name);
    if (o.completes == Completes::Interfaces) interfaceOptions.push_back(name);
  }
  const std::pair<std::string_view, const std::vector<std::string>*> placeholders[] = {
      {"@OPTIONS@", &options},
      {"@SHORT_VALUES@", &shortValues},
      {"@WORD_OPTIONS@", &wordOptions},
      {"@FILE_OPTIONS@", &fileOptions},
      {"@INTERFACE_OPTIONS@", &interfaceOptions},
  };
  std::string script(scriptTemplate);
  for (const auto& [placeholder, words] : placeholders) {
    std::string joined;
    for (const std::string& word : *words) joined += (joined.empty() ? "" : " ") + word;
    for (std::size_t at = script.find(placeholder); at != std::string::npos;
         at = script.find(placeholder, at + joined.size()))
      script.replace(at, placeholder.size(), joined);
  }
  return script;
}

}  // namespace commandline
