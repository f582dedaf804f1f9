#include "core/winpath.h"

#include "core/casefold.h"

namespace zam {

namespace {

bool isSlash(char c) { return c == '\\' || c == '/'; }

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// `path` begins with `prefix` (letter case and slash direction aside) and the
// prefix ends there or at a separator.
bool hasPrefixFold(std::string_view path, std::string_view prefix) {
  if (path.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (isSlash(prefix[i]) ? !isSlash(path[i]) : upperAscii(prefix[i]) != upperAscii(path[i])) return false;
  }
  return path.size() == prefix.size() || isSlash(path[prefix.size()]);
}

// Length of a UNC volume: everything up to the separator after the share.
size_t uncLength(std::string_view path, size_t hostStart) {
  int separators = 0;
  for (size_t i = hostStart; i < path.size(); ++i) {
    if (isSlash(path[i]) && ++separators == 2) return i;
  }
  return path.size();
}

// Length of the volume: "C:", "\\server\share", or a device prefix such as
// "\\?\C:" or "\\.\PIPE", whose next element belongs to the volume so that
// cleaning never strips or climbs past it.
size_t volumeLength(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return 2;
  if (path.empty() || !isSlash(path[0])) return 0;
  if (hasPrefixFold(path, "\\\\.\\UNC")) return uncLength(path, 8);
  if (hasPrefixFold(path, "\\\\.") || hasPrefixFold(path, "\\\\?") || hasPrefixFold(path, "\\??")) {
    if (path.size() == 3) return 3;
    std::string_view rest = path.substr(4);
    size_t cut = 0;
    while (cut < rest.size() && !isSlash(rest[cut])) ++cut;
    return cut == rest.size() ? path.size() : 4 + cut;
  }
  if (path.size() >= 2 && isSlash(path[1])) return uncLength(path, 2);
  return 0;
}

std::string withBackslashes(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// The cleaned text after the volume. `changed` notes whether it ever left
// being a copy of the input's beginning: only then can cleaning have moved
// something to the front that reads differently there.
struct Builder {
  std::string_view source;
  std::string out;
  bool changed = false;

  void append(char c) {
    if (!changed && out.size() < source.size() && source[out.size()] == c) {
      out += c;
      return;
    }
    changed = true;
    out += c;
  }
  void truncate(size_t length) { out.resize(length); }
};

}  // namespace

std::string cleanPath(std::string_view path) {
  const size_t volLen = volumeLength(path);
  const std::string_view volume = path.substr(0, volLen);
  const std::string_view rest = path.substr(volLen);
  if (rest.empty()) {
    // "\\server\share" is complete as it is; "C:" means the drive's current folder.
    if (volLen > 1 && isSlash(path[0]) && isSlash(path[1])) return withBackslashes(path);
    return std::string(path) + ".";
  }

  const bool rooted = isSlash(rest[0]);
  const size_t n = rest.size();
  Builder b{rest, {}, false};
  size_t r = 0, dotdot = 0;  // dotdot: where ".." must stop climbing
  if (rooted) {
    b.append('\\');
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSlash(rest[r])) {
      ++r;
    } else if (rest[r] == '.' && (r + 1 == n || isSlash(rest[r + 1]))) {
      ++r;
    } else if (rest[r] == '.' && rest[r + 1] == '.' && (r + 2 == n || isSlash(rest[r + 2]))) {
      r += 2;
      if (b.out.size() > dotdot) {
        size_t w = b.out.size() - 1;
        while (w > dotdot && b.out[w] != '\\') --w;
        b.truncate(w);
      } else if (!rooted) {
        if (!b.out.empty()) b.append('\\');
        b.append('.');
        b.append('.');
        dotdot = b.out.size();
      }
    } else {
      if ((rooted && b.out.size() != 1) || (!rooted && !b.out.empty())) b.append('\\');
      for (; r < n && !isSlash(rest[r]); ++r) b.append(rest[r]);
    }
  }
  if (b.out.empty()) b.append('.');

  // Cleaning must not turn a relative path into one with a volume: "a\..\c:"
  // would become the drive "c:", and "\a\..\??\c:" the NT path "\??\c:".
  if (volLen == 0 && b.changed) {
    size_t firstSep = b.out.find('\\');
    if (b.out.substr(0, firstSep).find(':') != std::string::npos) {
      b.out.insert(0, ".\\");
    } else if (b.out.size() >= 3 && b.out[0] == '\\' && b.out[1] == '?' && b.out[2] == '?') {
      b.out.insert(0, "\\.");
    }
  }
  return withBackslashes(volume) + b.out;
}

std::string joinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) {
      // A separator before a separator would make "\" + "x" the UNC path "\\x".
      if (isSlash(joined.back())) {
        while (!e.empty() && isSlash(e.front())) e.remove_prefix(1);
        if (e.empty()) continue;
      } else {
        joined += '\\';
      }
    }
    joined += e;
  }
  return joined.empty() ? std::string() : cleanPath(joined);
}

bool isAbsolutePath(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && isSlash(path[2])) {
    char drive = upperAscii(path[0]);
    return drive >= 'A' && drive <= 'Z';
  }
  // "\\server\share" and the device forms; a lone "\\" names nothing.
  return path.size() > 2 && isSlash(path[0]) && isSlash(path[1]) && !isSlash(path[2]);
}

std::string fileInFolder(std::string_view path, std::string_view name) {
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) return std::string(path);
  return joinPath({path, name});
}

bool isWithin(std::string_view path, std::string_view folder) {
  const std::string p = foldCase(cleanPath(path));
  const std::string f = foldCase(cleanPath(folder));
  if (p.size() < f.size() || p.compare(0, f.size(), f) != 0) return false;
  // A root such as "C:\" ends with its separator already.
  return p.size() == f.size() || f.back() == '\\' || p[f.size()] == '\\';
}

}  // namespace zam
