#include "core/winpath.h"

#include <gtest/gtest.h>

namespace zam {
namespace {

struct CleanCase {
  const char* in;
  const char* out;
};

constexpr CleanCase kRelative[] = {
    {"", "."},
    {".", "."},
    {"..", ".."},
    {"abc", "abc"},
    {"abc\\def", "abc\\def"},
    {"a/b/c", "a\\b\\c"},
    {"..\\..\\abc", "..\\..\\abc"},
    {"abc\\", "abc"},
    {".\\", "."},
    {"..\\", ".."},
    {"abc\\\\def//\\ghi", "abc\\def\\ghi"},
    {"abc\\.\\def", "abc\\def"},
    {"abc\\.", "abc"},
    {"abc\\def\\ghi\\..\\jkl", "abc\\def\\jkl"},
    {"abc\\def\\..\\ghi\\..\\jkl", "abc\\jkl"},
    {"abc\\def\\..", "abc"},
    {"abc\\def\\..\\..", "."},
    {"abc\\def\\..\\..\\..", ".."},
    {"abc\\def\\..\\..\\..\\ghi\\jkl\\..\\..\\..\\mno", "..\\..\\mno"},
    {"abc\\..\\..\\.\\.\\..\\def", "..\\..\\def"},
    {"..\\x", "..\\x"},
    {"...", "..."},
    {"..a\\.b", "..a\\.b"},
    {"foo:bar", "foo:bar"},
};

// A drive letter, a root, or both.
constexpr CleanCase kDrive[] = {
    {"C:", "C:."},
    {"c:", "c:."},
    {"C:\\", "C:\\"},
    {"C:/", "C:\\"},
    {"C:\\\\", "C:\\"},
    {"C:foo", "C:foo"},
    {"C:foo\\..\\bar", "C:bar"},
    {"C:foo\\..", "C:."},
    {"c:abc\\..\\..\\.\\.\\..\\def", "c:..\\..\\def"},
    {"c:..\\abc", "c:..\\abc"},
    {"c:\\abc", "c:\\abc"},
    {"c:\\abc\\def\\..\\..", "c:\\"},
    {"c:\\..\\abc", "c:\\abc"},
    {"C:\\..\\..\\x\\.", "C:\\x"},
    {"c:\\b:\\..\\..\\..\\d:", "c:\\d:"},
    {"C:/Program Files//ZAM/", "C:\\Program Files\\ZAM"},
    {"\\", "\\"},
    {"/", "\\"},
    {"\\foo", "\\foo"},
    {"/abc/", "\\abc"},
    {"\\.\\abc\\def", "\\abc\\def"},
    {"\\abc\\def\\..\\..", "\\"},
    {"\\abc\\def\\..\\..\\..", "\\"},
    {"\\..\\abc", "\\abc"},
};

// Volumes that begin with two separators: shares and device paths. The
// volume keeps its spelling, only its slashes turn into backslashes.
constexpr CleanCase kVolumes[] = {
    {"\\\\server\\share", "\\\\server\\share"},
    {"//server/share", "\\\\server\\share"},
    {"\\\\server\\share\\", "\\\\server\\share\\"},
    {"\\\\server\\share\\..", "\\\\server\\share\\"},
    {"\\\\host\\share\\foo\\..\\bar", "\\\\host\\share\\bar"},
    {"//host/share/foo/../baz", "\\\\host\\share\\baz"},
    {"\\\\host\\share\\foo\\..\\..\\..\\..\\bar", "\\\\host\\share\\bar"},
    {"\\\\Srv\\Share\\.\\A\\\\b\\", "\\\\Srv\\Share\\A\\b"},
    {"\\\\a\\b\\..\\c", "\\\\a\\b\\c"},
    {"\\\\i\\..\\c$", "\\\\i\\..\\c$"},
    {"\\\\i\\..\\i\\c$", "\\\\i\\..\\i\\c$"},
    {"//abc", "\\\\abc"},
    {"///abc", "\\\\\\abc"},
    {"//abc//", "\\\\abc\\\\"},
    {"\\\\?\\C:\\", "\\\\?\\C:\\"},
    {"\\\\?\\C:\\a", "\\\\?\\C:\\a"},
    {"\\\\?\\C:\\a\\..\\..", "\\\\?\\C:\\"},
    {"\\\\.\\C:\\a\\..\\..\\..\\..\\bar", "\\\\.\\C:\\bar"},
    {"\\\\.\\C:\\\\\\\\a", "\\\\.\\C:\\a"},
    {"\\\\.\\UNC\\host\\share\\x\\..\\..", "\\\\.\\UNC\\host\\share\\"},
    {"\\\\.", "\\\\."},
};

// Cleaning a relative path never yields a volume it did not have.
constexpr CleanCase kNoNewVolume[] = {
    {"a/../c:", ".\\c:"},
    {"a\\..\\c:", ".\\c:"},
    {"a/../c:/a", ".\\c:\\a"},
    {"a/../../c:", "..\\c:"},
    {".\\c:", ".\\c:"},
    {".\\c:\\foo", ".\\c:\\foo"},
    {".\\c:foo", ".\\c:foo"},
    {"a/../b:/../../c", "..\\c"},
    {"/a/../?" "?/a", "\\.\\??\\a"},  // split: "??/" would read as a trigraph
    {"\\a\\..\\??\\c:\\x", "\\.\\??\\c:\\x"},
};

template <size_t N>
void expectCleans(const CleanCase (&cases)[N]) {
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanPath(c.in), c.out);
    // What comes out is clean already.
    EXPECT_EQ(cleanPath(c.out), c.out);
  }
}

TEST(CleanPath, Relative) { expectCleans(kRelative); }
TEST(CleanPath, DriveAndRoot) { expectCleans(kDrive); }
TEST(CleanPath, SharesAndDevices) { expectCleans(kVolumes); }
TEST(CleanPath, NeverCreatesAVolume) { expectCleans(kNoNewVolume); }

TEST(CleanPath, NonAsciiElementsPassThrough) {
  EXPECT_EQ(cleanPath("C:/Users/J\xC3\xBCrgen/./\xD0\x94\xD0\xB0\xD0\xBD\xD0\xBD\xD1\x8B\xD0\xB5/../x"),
            "C:\\Users\\J\xC3\xBCrgen\\x");
}

TEST(JoinPath, Table) {
  struct Case {
    std::initializer_list<std::string_view> elements;
    const char* out;
  };
  const Case cases[] = {
      {{}, ""},
      {{""}, ""},
      {{"", ""}, ""},
      {{"C:\\Program Files\\ZAM Proxy Manager", "proxy.exe"}, "C:\\Program Files\\ZAM Proxy Manager\\proxy.exe"},
      {{"C:\\Users\\me\\AppData\\Roaming", "Microsoft\\Windows\\Start Menu\\Programs\\x.lnk"},
       "C:\\Users\\me\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\x.lnk"},
      {{"", "Desktop"}, "Desktop"},
      {{"", "Desktop", "", "a.lnk"}, "Desktop\\a.lnk"},
      {{"a", ""}, "a"},
      {{"C:\\Temp\\", "x.tmp"}, "C:\\Temp\\x.tmp"},
      {{"C:\\", "x"}, "C:\\x"},
      {{"C:", "x"}, "C:\\x"},
      {{"C:/Windows/", "/Temp/"}, "C:\\Windows\\Temp"},
      {{"dir", "*"}, "dir\\*"},
      {{"a", ".", "b"}, "a\\b"},
      {{"a", ".."}, "."},
      {{"Temp\\", "..\\..\\x"}, "..\\x"},
      {{"\\\\server\\share", "dir"}, "\\\\server\\share\\dir"},
      {{"\\\\", "host", "share"}, "\\\\host\\share"},
      // A root followed by an element must not turn into a share name.
      {{"\\", "x"}, "\\x"},
      {{"/", "x"}, "\\x"},
      {{"\\", "\\x"}, "\\x"},
      {{"/", "//x/y"}, "\\x\\y"},
      {{"\\", "\\"}, "\\"},
      {{"a\\", "\\b"}, "a\\b"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (std::string_view e : c.elements) trace.append("[").append(e).append("]");
    SCOPED_TRACE(trace);
    EXPECT_EQ(joinPath(c.elements), c.out);
  }
}

TEST(FileInFolder, ATrailingSeparatorNamesAFolder) {
  struct Case {
    const char* path;
    const char* file;
  };
  const Case cases[] = {
      {"", ""},
      {"C:\\newdir\\", "C:\\newdir\\r.json"},
      {"C:\\newdir/", "C:\\newdir\\r.json"},
      {"C:\\", "C:\\r.json"},
      {"\\\\server\\share\\logs\\", "\\\\server\\share\\logs\\r.json"},
      {"C:\\newdir", "C:\\newdir"},
      {"C:\\x\\report.json", "C:\\x\\report.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fileInFolder(c.path, "r.json"), c.file);
  }
}

TEST(IsWithin, Table) {
  struct Case {
    const char* path;
    const char* folder;
    bool within;
  };
  const Case cases[] = {
      {"C:\\Program Files\\ZAM Proxy Manager", "C:\\Program Files\\ZAM Proxy Manager", true},
      {"c:/program files/zam proxy manager/backups", "C:\\Program Files\\ZAM Proxy Manager", true},
      {"C:\\Program Files\\ZAM Proxy Manager\\..\\Other", "C:\\Program Files\\ZAM Proxy Manager", false},
      {"C:\\ProgramData\\ZAM Proxy Manager Removal", "C:\\ProgramData\\ZAM Proxy Manager", false},
      {"C:\\ProgramData", "C:\\ProgramData\\ZAM Proxy Manager", false},
      {"C:\\ProgramData\\ZAM Proxy Manager\\", "C:\\ProgramData\\ZAM Proxy Manager", true},
      {"D:\\x", "C:\\", false},
      {"C:\\x", "C:\\", true},
      {"C:\\\xC3\x84RGER\\x", "c:\\\xC3\xA4rger", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isWithin(c.path, c.folder), c.within) << c.path << " in " << c.folder;
}

}  // namespace
}  // namespace zam
