// The man page and the shell completions, written from the parser's own
// definitions (optionReference): the options' names, values, defaults and
// descriptions come from there, the prose around them from here.
#include <algorithm>

#include "options/option_reference.h"
#include "options/cli_options.h"
#include "system/refusal.h"
#include "input/responses_file.h"

namespace netsize {
namespace {

// Text as man(7) shows it: backslashes escaped, hyphens as minus signs
// (so that options can be searched and copied), and a line that would
// start with a control character kept as text.
std::string roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare hyphen may be typeset as a typographic hyphen, which would not match the '-' a
      // reader searches for or pastes into a shell.
      out += "\\-";
    } else if ((c == '.' || c == '\'') && (out.empty() || out.back() == '\n')) {
      // \& is a zero-width character, so ".5" at a line start becomes "\&.5" and is no longer
      // taken for a request. Only this text is looked at: its first character counts as a line
      // start even when the caller puts it mid-line, where the extra \& prints nothing.
      out += "\\&";
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// The words with `between` between each two. (Appended one by one: GCC 12
// warns falsely about a literal added to a temporary string.)
std::string joined(const std::vector<std::string>& words, const char* between) {
  std::string out;
  for (const std::string& word : words) {
    // The test is on what has been written, not on the position, so an empty first word leaves no
    // separator behind it.
    if (!out.empty()) out.append(between);
    out.append(word);
  }
  return out;
}

// Writes one .TP paragraph per option: names in bold, value in italics, then the description. For
// --tolerance that is "\fB\-\-tolerance\fR \fIH\fR", and on the next line the text, " (default:
// 3)" and a full stop. The stop is added here, so descriptions must end without one.
void appendManOptions(std::string& page, const CommandReference& command) {
  for (const OptionEntry& o : command.options) {
    page += ".TP\n";
    for (std::size_t i = 0; i < o.names.size(); ++i) {
      page.append(i == 0 ? "\\fB" : ", \\fB").append(roff(o.names[i])).append("\\fR");
    }
    if (!o.value.empty()) page.append(" \\fI").append(roff(o.value)).append("\\fR");
    page.append("\n").append(roff(o.description));
    if (!o.default_value.empty()) page.append(" (default: ").append(roff(o.default_value)).append(")");
    page += ".\n";
  }
}

// Relies on optionReference putting the program's own entry first; the list must not be empty.
const CommandReference& program(const std::vector<CommandReference>& commands) { return commands.front(); }

// Every option name of the command, separated by blanks.
std::string wordsOf(const CommandReference& command) {
  std::vector<std::string> names;
  for (const OptionEntry& o : command.options) names.insert(names.end(), o.names.begin(), o.names.end());
  return joined(names, " ");
}

// Text inside the brackets of an _arguments entry, single-quoted in the script.
std::string zshDescription(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so this closes the quoted string, adds an
      // escaped quote and opens the string again.
      out += "'\\''";
    } else if (c == '[' || c == ']' || c == ':' || c == '\\') {
      // _arguments uses brackets and colons to separate the parts of an entry, so "seed K: worker"
      // has to be written "seed K\: worker" to stay one description.
      out += '\\';
      out += c;
    } else {
      out += c;
    }
  }
  return out;
}

// The _arguments entries of the command's options whose names are not yet in seen.
std::string zshEntries(const CommandReference& command, std::vector<std::string>& seen) {
  std::string out;
  for (const OptionEntry& o : command.options) {
    // The last name identifies an option, the long one where it has both, since entryOf lists
    // short names first. An option met again under a later command is skipped, so the first
    // description is the one kept.
    if (std::find(seen.begin(), seen.end(), o.names.back()) != seen.end()) continue;
    seen.push_back(o.names.back());
    std::string names = o.names.front();
    // For -h and --help the finished entry starts '(-h --help)'{-h,--help}'[. The list in
    // parentheses stops zsh offering either name once one is given. The braces must stand outside
    // the quotes for the shell to expand them into two entries, hence the quote closed before them
    // and reopened after.
    if (o.names.size() > 1) names = std::string("(").append(joined(o.names, " ")).append(")'{").append(joined(o.names, ",")).append("}'");
    // The first sentence of the description, so the menu stays one line.
    std::string help = o.description.substr(0, o.description.find(';'));
    std::string entry = std::string("'").append(names).append("[").append(zshDescription(help)).append("]");
    // A flag gets no such part, which tells zsh that no argument follows. --format gets
    // ":FORMAT:(markdown csv json)", a FILE option gets the action _files, and other values get an
    // empty action, so only their name is shown.
    if (!o.value.empty()) {
      const std::vector<std::string> choices = optionChoices(o.names.back());
      std::string action;
      if (o.value == "FILE") {
        action = "_files";
      } else if (!choices.empty()) {
        action = std::string("(").append(joined(choices, " ")).append(")");
      }
      entry.append(":").append(zshDescription(o.value)).append(":").append(action);
    }
    // The backslash continues the _arguments command on the next line, so the caller must always
    // write something after the last entry.
    out.append("    ").append(entry).append("' \\\n");
  }
  return out;
}

}  // namespace

// Builds the page in the order of its sections, with definitions passed through roff and the fixed
// prose already in markup. A command's description gets a full stop added, but the program's is
// printed as it is and must bring its own.
std::string renderManPage(const std::vector<CommandReference>& commands) {
  std::string page =
      ".TH NETSIZE 1 \"\" \"" + roff(versionLine()) + "\" \"User Commands\"\n"
      ".SH NAME\nnetsize \\- estimate how many people a person knows from a birthday survey\n"
      ".SH SYNOPSIS\n.B netsize\n[\\fIOPTIONS\\fR]\n.br\n.B netsize calibrate\n[\\fIOPTIONS\\fR]\n"
      ".SH DESCRIPTION\n" + roff(program(commands).description) + "\n"
      ".PP\nThe same settings and seed print the same bytes on any number of threads, processes and "
      "processors.\n"
      ".SH OPTIONS\n";
  appendManOptions(page, program(commands));
  for (std::size_t c = 1; c < commands.size(); ++c) {
    // Written with the first command only, so a program without commands gets no empty section.
    if (c == 1) page += ".SH COMMANDS\n";
    page += ".SS " + roff(commands[c].name) + "\n" + roff(commands[c].description) + ".\n.PP\n" +
            roff(commands[c].footer) + "\n";
    appendManOptions(page, commands[c]);
  }
  page += ".SH EXIT STATUS\n";
  // Statuses with a named constant are taken from it and follow a change; 0, 2 and 128 + n are
  // typed by hand.
  for (const auto& [status, meaning] : std::vector<std::pair<std::string, std::string>>{
           {"0", "the run finished and everything was written"},
           {"2", "the fatal stop (\"panic: \" on standard error)"},
           {std::to_string(kUsageExitStatus),
            "an option or value is not accepted, the run would not fit in memory, or a checkpoint is refused"},
           {std::to_string(kDataErrorExitStatus), "the --responses file's data is not accepted"},
           {std::to_string(kNoInputExitStatus), "the --responses file cannot be read"},
           {std::to_string(kSystemErrorExitStatus), "the system refused memory or a thread part-way"},
           {std::to_string(kOutputErrorExitStatus), "an output could not be written"},
           {"128 + n", "stopped by signal n (130 for SIGINT, 143 for SIGTERM); nothing was written"}}) {
    page += ".TP\n.B " + roff(status) + "\n" + roff(meaning) + ".\n";
  }
  // This block must not go through roff, which would turn its backslashes into visible ones. New
  // example lines therefore need their hyphens escaped by hand, and .nf keeps their line breaks.
  page +=
      ".SH ENVIRONMENT\n.TP\n.B NETSIZE_SIMD\n"
      "avx512vbmi, avx512, avx2 or portable: the kernel the run uses (for timing and testing; the output is "
      "the same).\n"
      ".SH EXAMPLES\n.nf\n"
      "netsize\n"
      "netsize \\-\\-candidates 320 \\-\\-surveys 1000 \\-\\-summary\n"
      "netsize \\-\\-responses survey.csv \\-\\-responses\\-column matches \\-\\-weights exact \\-\\-sampler smc "
      "\\-\\-summary\n"
      "netsize calibrate \\-\\-weights exact \\-\\-tolerance 0 \\-\\-candidates 20000 \\-\\-replicates 1000\n"
      ".fi\n"
      ".SH SEE ALSO\nThe options reference, the statistics, running and performance pages in the docs folder "
      "of the sources.\n";
  return page;
}

// Gathers the options that complete from files or a fixed list, over all commands, into one case
// on the previous word. An option shared by two commands repeats its branch, but both are the
// same, since optionChoices looks only at the name, and bash takes the first match.
std::string renderBashCompletion(const std::vector<CommandReference>& commands) {
  std::vector<std::string> files;
  std::string choices;
  for (const CommandReference& command : commands) {
    for (const OptionEntry& o : command.options) {
      if (o.value == "FILE") files.push_back(o.names.back());
      const std::vector<std::string> list = optionChoices(o.names.back());
      if (list.empty()) continue;
      // For --format this gives: --format) COMPREPLY=($(compgen -W "markdown csv json" --
      // "$cur")); return ;;
      choices.append("    ").append(o.names.back()).append(") COMPREPLY=($(compgen -W \"").append(joined(list, " "));
      choices.append("\" -- \"$cur\")); return ;;\n");
    }
  }
  // The file options share one pattern, joined by '|', so there must be at least one; --responses
  // is such an option. The loop in the script looks at the words between the program name and the
  // cursor, to find a command already typed.
  std::string script =
      "# bash completion for netsize, written from its option definitions\n"
      "_netsize() {\n"
      "  local cur prev command word\n"
      "  cur=${COMP_WORDS[COMP_CWORD]}\n"
      "  prev=${COMP_WORDS[COMP_CWORD-1]}\n"
      "  case $prev in\n"
      "    " + joined(files, "|") + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n" + choices +
      "  esac\n"
      "  command=\n"
      "  for word in \"${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do\n";
  for (std::size_t c = 1; c < commands.size(); ++c) {
    script += "    [[ $word == " + commands[c].name + " ]] && command=" + commands[c].name + "\n";
  }
  script += "  done\n  local words=\"" + wordsOf(program(commands)) + "\"\n  case $command in\n";
  std::string command_words;
  for (std::size_t c = 1; c < commands.size(); ++c) {
    // After a command its options are added to the program's. Without one, the last branch adds
    // the command names instead, so they are offered only until one is typed.
    script += "    " + commands[c].name + ") words=\"$words " + wordsOf(commands[c]) + "\" ;;\n";
    command_words += " " + commands[c].name;
  }
  script += "    *) words=\"$words" + command_words + "\" ;;\n  esac\n"
            "  COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
            "}\n"
            "complete -F _netsize netsize\n";
  return script;
}

std::string renderZshCompletion(const std::vector<CommandReference>& commands) {
  std::string script =
      "#compdef netsize\n"
      "# zsh completion for netsize, written from its option definitions\n"
      "_arguments -s \\\n";
  // Shared by all the calls below, since the script has a single _arguments list for the program
  // and its commands.
  std::vector<std::string> seen;
  std::vector<std::string> words;  // each command's word and what it does
  for (const CommandReference& command : commands) {
    script += zshEntries(command, seen);
    // The program's own entry has an empty name: its options are listed, but it is no word to
    // type.
    if (command.name.empty()) continue;
    words.push_back(command.name + "\\:" + zshDescription(command.description.substr(0, command.description.find(" ("))));
  }
  // The double colon makes this first argument optional, as netsize also runs without a command.
  script += "    '1::command:((" + joined(words, " ") + "))' \\\n";
  script += "    && return 0\n";
  return script;
}

}  // namespace netsize
