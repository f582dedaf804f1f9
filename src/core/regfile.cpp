/*
 * Turns registry keys and values into the text of a regedit 5.00 export, and that text into the
 * file's bytes. section picks a form for each value: quoted text, dword:, hex: or hex(N:), with
 * regedit's line wrapping. When a key path or value name holds a line break, it writes the raw tag
 * comment lines instead, with every field in hex. header and section give text; utf16leFile
 * encodes it with a byte order mark.
 */
#include "core/regfile.h"

namespace zam::regfile {

namespace {

constexpr std::u16string_view kCrlf = u"\r\n";
// regedit breaks hex data after the comma that takes a line to this many
// characters, and goes on after two spaces on the next line.
constexpr size_t kHexLineLimit = 77;

bool isHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Text that stands on one line inside quotes and reads back unchanged: no
// control character (line breaks and NUL among them) and no lone surrogate,
// which an editor saving the file would not keep.
bool plainText(std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c < 0x20) return false;
    if (isHighSurrogate(c)) {
      // A high surrogate must be followed by a low one, and the pair is passed over as one
      // character. D83D DE00 passes, but a D83D at the end fails.
      if (i + 1 == text.size() || !isLowSurrogate(text[i + 1])) return false;
      ++i;
    } else if (isLowSurrogate(c)) {
      return false;
    }
  }
  return true;
}

std::u16string units(const std::vector<uint8_t>& data) {
  std::u16string out;
  // Bytes pair up low byte first, so 41 00 gives u'A'. An odd last byte is dropped, but stringForm
  // refuses odd sizes before it calls this.
  for (size_t i = 0; i + 1 < data.size(); i += 2) out += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return out;
}

// The REG_SZ as "text": exactly one NUL, at the end, and plain text before it.
bool stringForm(const Value& v, std::u16string& text) {
  if (v.type != kSz || v.data.size() < 2 || v.data.size() % 2 != 0) return false;
  std::u16string all = units(v.data);
  // all cannot be empty, since the size is at least 2. An earlier NUL fails plainText, because 0
  // is below 0x20, so "A\0B\0" is refused.
  if (all.back() != 0) return false;
  all.pop_back();
  if (!plainText(all)) return false;
  text = std::move(all);
  return true;
}

std::u16string quoted(std::u16string_view text) {
  std::u16string out = u"\"";
  for (char16_t c : text) {
    // Backslash and double quote get a backslash in front, so C:\x is written as "C:\\x".
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  out += u'"';
  return out;
}

void appendHex(std::u16string& out, uint64_t value, int minDigits) {
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  char16_t buffer[16];
  int n = 0;
  do {
    buffer[n++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0 || n < minDigits);
  while (n > 0) out += buffer[--n];
}

std::u16string hexUnits(std::u16string_view text) {
  std::u16string out;
  for (char16_t c : text) appendHex(out, c, 4);
  return out;
}

std::u16string hexBytes(const std::vector<uint8_t>& data) {
  std::u16string out;
  for (uint8_t b : data) appendHex(out, b, 2);
  return out;
}

std::u16string valueLines(const Value& v) {
  std::u16string line = v.name.empty() ? std::u16string(u"@") : quoted(v.name);
  line += u'=';
  std::u16string text;
  if (stringForm(v, text)) {
    line += quoted(text);
  } else if (v.type == kDword && v.data.size() == 4) {
    // Bytes are assembled little-endian. The top byte is widened before the shift by 24 so it
    // stays in unsigned range. Bytes 01 00 00 00 give dword:00000001.
    uint32_t dword = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) | (static_cast<uint32_t>(v.data[3]) << 24);
    line += u"dword:";
    appendHex(line, dword, 8);
  } else {
    if (v.type == kBinary) {
      line += u"hex:";
    } else {
      line += u"hex(";
      // The type number is written in lower-case hex without padding: 2 gives hex(2):, and 11
      // gives hex(b):.
      appendHex(line, v.type, 1);
      line += u"):";
    }
    size_t lineLength = line.size();
    for (size_t i = 0; i < v.data.size(); ++i) {
      appendHex(line, v.data[i], 2);
      lineLength += 2;
      if (i + 1 == v.data.size()) break;
      line += u',';
      // lineLength counts the characters on the current output line. After a comma brings it to
      // 77, the line goes on with a backslash, CRLF and two spaces, so the count restarts at 2. No
      // comma follows the last byte, so no break follows it either.
      if (++lineLength >= kHexLineLimit) {
        line += u"\\\r\n  ";
        lineLength = 2;
      }
    }
  }
  line += kCrlf;
  return line;
}

std::u16string rawValueLine(const Key& key, const Value& v) {
  std::u16string line(kRawValueTag);
  // Every field is in hex, so line breaks in the path or name survive. A name "a" becomes 0061.
  line += hexUnits(key.path) + u':' + hexUnits(v.name) + u':';
  appendHex(line, v.type, 8);
  line += u':' + hexBytes(v.data);
  line += kCrlf;
  return line;
}

}  // namespace

std::u16string header() { return u"Windows Registry Editor Version 5.00\r\n\r\n"; }

bool writableName(std::u16string_view name) { return name.find_first_of(u"\r\n") == std::u16string_view::npos; }

std::u16string section(const Key& key) {
  std::u16string out;
  if (!writableName(key.path)) {
    // A key whose path holds a line break gets no [path] line; the key and each of its values are
    // written in raw form.
    out += u"; reg import cannot read this key's path (it holds a line break): restore.ps1 puts it back\r\n";
    out += std::u16string(kRawKeyTag) + hexUnits(key.path) + std::u16string(kCrlf);
    for (const Value& v : key.values) out += rawValueLine(key, v);
    out += kCrlf;
    return out;
  }
  out += u'[' + key.path + u']' + std::u16string(kCrlf);
  for (const Value& v : key.values) {
    if (writableName(v.name)) {
      out += valueLines(v);
    } else {
      out += u"; reg import cannot read the next value's name (it holds a line break): restore.ps1 puts it back\r\n";
      out += rawValueLine(key, v);
    }
  }
  out += kCrlf;
  return out;
}

std::string utf16leFile(std::u16string_view text) {
  // FF FE is the UTF-16LE byte order mark; each code unit follows low byte first.
  std::string out = "\xFF\xFE";
  out.reserve(2 + text.size() * 2);
  for (char16_t c : text) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

}  // namespace zam::regfile
