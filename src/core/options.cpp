#include "core/options.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "core/text.h"

namespace zam {

namespace {

void appendHex(std::string& out, uint32_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
}

// Go's %q: double quotes around the text, with quote and backslash escaped,
// unprintable characters as escapes and each byte of malformed UTF-8 as \xNN,
// so the message shows exactly what was typed.
std::string quote(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead < 0xC0 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF8 ? 4 : 0;
    std::string_view piece = text.substr(i, length);
    std::u32string cps = utf8ToCodePoints(piece);
    // Well formed when the bytes decode to one code point that encodes back
    // to the same bytes; otherwise only the lead byte is consumed.
    if (length == 0 || piece.size() != length || cps.size() != 1 || codePointsToUtf8(cps) != piece) {
      out += "\\x";
      appendHex(out, lead, 2);
      ++i;
      continue;
    }
    i += length;
    char32_t c = cps[0];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (isPrintable(c)) {
      out += piece;
    } else if (c == '\a') {
      out += "\\a";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\v') {
      out += "\\v";
    } else if (c < ' ' || c == 0x7F) {
      out += "\\x";
      appendHex(out, c, 2);
    } else if (c < 0x10000) {
      out += "\\u";
      appendHex(out, c, 4);
    } else {
      out += "\\U";
      appendHex(out, c, 8);
    }
  }
  return out + "\"";
}

bool parseBool(std::string_view text, bool& value) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), text) != std::end(kTrue)) {
    value = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), text) != std::end(kFalse)) {
    value = false;
    return true;
  }
  return false;
}

ParseOutcome failure(std::string message) {
  ParseOutcome outcome;
  outcome.action = ParseOutcome::Action::Error;
  outcome.message = std::move(message);
  return outcome;
}

ParseOutcome help() {
  ParseOutcome outcome;
  outcome.action = ParseOutcome::Action::Help;
  return outcome;
}

enum class Kind { Switch, Value };

struct Flag {
  std::string_view name;
  Kind kind;
  std::string_view valueName;  // for Value options: what the usage calls the value
  std::string_view usage;
};

// Sorted by name: the usage lists them in this order, as Go's flag package does.
constexpr Flag kFlags[] = {
    {"backup", Kind::Value, "DIR",
     "keep the undo data below DIR instead of %ProgramData%\\ZAM Proxy Manager Removal"},
    {"check", Kind::Switch, "", "only check for traces, change nothing; exit status 0 when clean, 1 when not"},
    {"h", Kind::Switch, "", "show this help and exit"},
    {"log", Kind::Value, "FILE", "write the log to FILE instead of %TEMP%\\ZAM_Proxy_Manager_force_uninstall.log"},
    {"msi-exit-codes", Kind::Switch, "",
     "end a removal with msiexec's exit codes: 0 complete, 3010 restart required, 1603 failed, 1618 busy"},
    {"n", Kind::Switch, "", "preview: list what the removal would act on, change nothing"},
    {"no-backup", Kind::Switch, "", "remove without keeping undo data"},
    {"report", Kind::Value, "FILE", "also write a JSON report of the run to FILE"},
    {"version", Kind::Switch, "", "print the version and exit"},
    {"y", Kind::Switch, "", "do not wait for keypress before exit"},
};

const Flag* findFlag(std::string_view name) {
  for (const Flag& f : kFlags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// What the options say, before the checks of their combination.
struct Given {
  Options options;
  bool preview = false;
  bool check = false;
  bool version = false;
};

void setSwitch(Given& given, std::string_view name, bool on) {
  if (name == "y") given.options.noPause = on;
  if (name == "n") given.preview = on;
  if (name == "check") given.check = on;
  if (name == "no-backup") given.options.noBackup = on;
  if (name == "msi-exit-codes") given.options.msiExitCodes = on;
  if (name == "version") given.version = on;
}

void setValue(Given& given, std::string_view name, std::string value) {
  if (name == "report") given.options.reportPath = std::move(value);
  if (name == "log") given.options.logPath = std::move(value);
  if (name == "backup") given.options.backupDir = std::move(value);
}

}  // namespace

ParseOutcome parseOptions(const std::vector<std::string>& args) {
  Given given;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // a word or a lone "-" ends the options
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options
        ++i;
        break;
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return failure("bad flag syntax: " + arg);

    bool hasValue = false;
    std::string_view value;
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    const Flag* flag = findFlag(name);
    if (name == "h" || name == "help" || name == "?") return help();
    if (flag == nullptr) return failure("flag provided but not defined: -" + std::string(name));

    if (flag->kind == Kind::Switch) {
      bool on = true;
      if (hasValue && !parseBool(value, on)) {
        return failure("invalid boolean value " + quote(value) + " for -" + std::string(name) + ": parse error");
      }
      setSwitch(given, name, on);
      continue;
    }
    // A value option takes the next argument whatever it looks like.
    if (!hasValue) {
      if (i + 1 == args.size()) return failure("flag needs an argument: -" + std::string(name));
      value = args[++i];
    }
    if (value.empty()) {
      return failure("invalid value \"\" for flag -" + std::string(name) + ": a path is needed");
    }
    setValue(given, name, std::string(value));
  }

  // Nothing may be left: a mistyped word must not start a removal.
  if (i < args.size()) {
    if (args[i] == "/?") return help();
    return failure("unexpected argument: " + args[i]);
  }
  if (given.preview && given.check) return failure("-n and -check cannot be used together");
  if (!given.options.backupDir.empty() && given.options.noBackup) {
    return failure("-backup and -no-backup cannot be used together");
  }
  ParseOutcome outcome;
  // Unlike help, the version is printed only for a command line that is
  // sound otherwise: a script's mistyped line must not pass as a good one.
  if (given.version) outcome.action = ParseOutcome::Action::Version;
  outcome.options = std::move(given.options);
  if (given.preview) outcome.options.mode = Mode::Preview;
  if (given.check) outcome.options.mode = Mode::Check;
  return outcome;
}

std::string usageText(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const Flag& f : kFlags) {
    std::string entry = "  -";
    entry.append(f.name);
    if (!f.valueName.empty()) entry.append(" ").append(f.valueName);
    // Go puts the usage of a one-letter switch on the same line.
    entry.append(entry.size() <= 4 ? "\t" : "\n    \t");
    out.append(entry).append(f.usage).append("\n");
  }
  return out;
}

std::vector<std::string> relaunchArguments(const Options& options) {
  std::vector<std::string> args;
  if (options.mode == Mode::Preview) args.push_back("-n");
  if (options.mode == Mode::Check) args.push_back("-check");
  if (!options.reportPath.empty()) args.push_back("-report=" + options.reportPath);
  if (!options.logPath.empty()) args.push_back("-log=" + options.logPath);
  if (!options.backupDir.empty()) args.push_back("-backup=" + options.backupDir);
  if (options.noBackup) args.push_back("-no-backup");
  if (options.msiExitCodes) args.push_back("-msi-exit-codes");
  return args;
}

}  // namespace zam
