#include "win/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "files_fixture.h"
#include "test_support.h"
#include "win/error.h"
#include "win/text.h"

namespace zam::win {
namespace {

using test::ScratchTree;
using test::underWine;

// Short names for the attribute bits the fixture sets, so that each case below fits on one line.
constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
constexpr DWORD kReadOnly = FILE_ATTRIBUTE_READONLY;
constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;

// A chain of folders whose full path is well beyond MAX_PATH.
std::wstring deepChain(int levels) {
  // Each level is "level-N-" plus the 26 letters: 34 characters for N below 10 and 35 above.
  // Twelve levels give 10×34 + 2×35 + 11 separators = 421 characters before the scratch root is
  // even added.
  std::wstring rel;
  for (int i = 0; i < levels; ++i) {
    if (!rel.empty()) rel += L'\\';
    rel += L"level-" + std::to_wstring(i) + L"-abcdefghijklmnopqrstuvwxyz";
  }
  return rel;
}

// Listing order is the system's, so listings are compared as sets. A set hides a duplicated name,
// which is why the tests that care also compare sizes.
std::set<std::string> asSet(const std::vector<std::string>& names) { return {names.begin(), names.end()}; }

// ----------------------------------------------------------- extendedPath

TEST(ExtendedPath, GivesTheAbsoluteLongForm) {
  wchar_t current[MAX_PATH];
  DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
  // The relative case below expects the current folder followed by "\\relative\\x". The current
  // folder ends in a backslash only when it is a drive root, so that backslash is dropped to avoid
  // a doubled separator.
  std::wstring cwd(current, n);
  if (cwd.back() == L'\\') cwd.pop_back();
  // A 300-character component makes the whole path longer than MAX_PATH. extendedPath must keep it
  // whole, neither cutting it nor refusing it.
  const std::wstring longName(300, L'n');

  struct {
    std::string path;
    std::wstring expected;
  } cases[] = {
      {"C:\\a\\b", L"\\\\?\\C:\\a\\b"},
      {"C:\\a\\b\\", L"\\\\?\\C:\\a\\b"},
      {"C:\\a\\\\b", L"\\\\?\\C:\\a\\b"},
      {"C:/a/b", L"\\\\?\\C:\\a\\b"},
      {"C:\\a\\.\\b\\..\\c", L"\\\\?\\C:\\a\\c"},
      {"C:\\", L"\\\\?\\C:\\"},
      {"C:\\Grüße\\日本", L"\\\\?\\C:\\Grüße\\日本"},
      {"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x"},
      {"\\\\?\\C:\\already\\long", L"\\\\?\\C:\\already\\long"},
      {"relative\\x", L"\\\\?\\" + cwd + L"\\relative\\x"},
      {"C:\\" + narrow(longName) + "\\x", L"\\\\?\\C:\\" + longName + L"\\x"},
  };
  // The cases pin down these rules. A trailing separator is dropped except on a root, doubled
  // separators collapse, forward slashes become backslashes, and "." and ".." are resolved. UNC
  // paths get \\?\UNC\, and a path that is already extended stays as given. Both sides are
  // narrowed so that a failure prints readable text.
  for (const auto& c : cases) EXPECT_EQ(narrow(extendedPath(c.path)), narrow(c.expected)) << c.path;
}

// ------------------------------------------------- statPath, presence, gone

TEST(StatPath, PresentAndGoneAsTheSystemReportsThem) {
  ScratchTree dir;
  dir.makeFile(L"file.txt");
  dir.makeDir(L"folder");
  // A name with characters outside ASCII, marked hidden and system, must still read as present.
  dir.makeFile(L"Grüße ✓ 日本.txt", kHidden | kSystem);
  const std::wstring deep = deepChain(12);
  dir.makeDirs(deep);
  dir.makeFile(deep + L"\\deep.txt");
  // Guards the long case. Without this check, a short scratch root could leave the "deep" path
  // under 260 characters, and the case would test nothing.
  ASSERT_GT(dir.wide(deep + L"\\deep.txt").size(), 260u);

  struct {
    std::wstring rel;
    // 0 means present. Otherwise this is the code statPath must give: ERROR_FILE_NOT_FOUND when
    // only the last component is missing, ERROR_PATH_NOT_FOUND when a folder on the way is
    // missing.
    uint32_t code;  // 0: present
  } cases[] = {
      {L"file.txt", 0},
      {L"folder", 0},
      {L"folder\\", 0},
      {L"Grüße ✓ 日本.txt", 0},
      {deep + L"\\deep.txt", 0},
      {L"missing.txt", ERROR_FILE_NOT_FOUND},
      {L"folder\\missing.txt", ERROR_FILE_NOT_FOUND},
      {L"missing\\x.txt", ERROR_PATH_NOT_FOUND},
      {deep + L"\\missing.txt", ERROR_FILE_NOT_FOUND},
      {deep + L"\\missing\\x.txt", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path(c.rel);
    Error err = statPath(path);
    EXPECT_EQ(err.code(), c.code) << path;
    // isPresent and isGone must follow statPath case by case. Here each is the negation of the
    // other, because no case gives an error other than not-found.
    EXPECT_EQ(isPresent(path), c.code == 0) << path;
    EXPECT_EQ(isGone(path), c.code != 0) << path;
  }
}

TEST(StatPath, ErrorsNameThePathAsGiven) {
  ScratchTree dir;
  const std::string path = dir.path(L"missing\\x.txt");
  Error err = statPath(path);
  EXPECT_EQ(err.code(), static_cast<uint32_t>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(err.context(), path);
}

// A link is there as itself, whatever it points to: its presence is never
// read from its target's.
TEST(QueryPath, SeesALinkAsItself) {
  ScratchTree dir;
  dir.makeDir(L"target");
  dir.makeFile(L"target\\inside.txt");
  dir.makeFile(L"file.txt");
  dir.makeDir(L"doomed");
  // "dangling" is linked to "doomed" while doomed still exists. Removing doomed right after leaves
  // a link whose target is gone.
  if (!dir.makeFolderLink(L"link", L"target") || !dir.makeFolderLink(L"dangling", L"doomed")) {
    GTEST_SKIP() << "this system cannot make a folder link";
  }
  ASSERT_TRUE(RemoveDirectoryW(dir.longPath(L"doomed").c_str()));

  struct {
    std::wstring rel;
    bool folder, link;
  } cases[] = {
      {L"target", true, false},
      {L"file.txt", false, false},
      {L"link", true, true},
      {L"link\\inside.txt", false, false},
  };
  // A link reads as a folder and as a link. A path through it, such as link\inside.txt, reads as
  // the plain file below the target: only the last component is taken as itself.
  for (const auto& c : cases) {
    Result<PathKind> found = queryPath(dir.path(c.rel));
    ASSERT_FALSE(found.error) << dir.path(c.rel) << ": " << errorText(found.error);
    EXPECT_EQ(found.value.folder, c.folder) << dir.path(c.rel);
    EXPECT_EQ(found.value.link, c.link) << dir.path(c.rel);
    EXPECT_TRUE(isPresent(dir.path(c.rel)));
  }
  // The target of "dangling" is gone; the link is still there to remove.
  // Wine shows no such link at all: there it reads as not found.
  if (!underWine()) {
    Result<PathKind> dangling = queryPath(dir.path(L"dangling"));
    EXPECT_FALSE(dangling.error) << errorText(dangling.error);
    EXPECT_TRUE(dangling.value.link);
    // A dangling link must not count as gone, or a cleanup that trusted isGone would leave it
    // behind.
    EXPECT_FALSE(isGone(dir.path(L"dangling")));
  }
}

TEST(IsNotFound, OnlyTheThreeNotFoundCodesOfTheSystem) {
  struct {
    Error err;
    bool notFound;
  } cases[] = {
      {Error::win32(ERROR_FILE_NOT_FOUND), true},
      {Error::win32(ERROR_PATH_NOT_FOUND, "C:\\x"), true},
      {Error::win32(ERROR_BAD_NETPATH), true},
      {Error::win32(ERROR_ACCESS_DENIED), false},
      {Error::win32(ERROR_SHARING_VIOLATION), false},
      {Error::win32(ERROR_BAD_NET_NAME), false},
      {Error::win32(ERROR_INVALID_NAME), false},
      {Error::exitStatus(ERROR_FILE_NOT_FOUND), false},
      {Error::message("file not found"), false},
      {Error{}, false},
  };
  // Only ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND and ERROR_BAD_NETPATH count as not-found, and
  // only when carried as Win32 errors. The same number carried as an exit status does not count,
  // nor does a message or an empty Error.
  for (const auto& c : cases) EXPECT_EQ(isNotFound(c.err), c.notFound) << errorText(c.err);
}

// ---------------------------------------------------------- listDirectory

TEST(ListDirectory, ListsEveryEntryButDotAndDotDot) {
  ScratchTree dir;
  dir.makeDir(L"list");
  std::set<std::string> expected;
  // 150 files, so a listing that stopped after the first few entries would miss names.
  for (int i = 0; i < 150; ++i) {
    dir.makeFile(L"list\\file" + std::to_wstring(i));
    expected.insert("file" + std::to_string(i));
  }
  dir.makeFile(L"list\\hidden", kHidden | kSystem | kReadOnly);
  dir.makeDir(L"list\\sub");
  // \xD83D\xDE00 is a UTF-16 surrogate pair, expected back as the four-byte UTF-8 character in the
  // set below. This checks that narrowing handles characters beyond the Basic Multilingual Plane.
  dir.makeFile(L"list\\Grüße 日本 \xD83D\xDE00");
  expected.insert({"hidden", "sub", "Grüße 日本 😀"});

  // The same folder with and without a trailing backslash must list the same way.
  for (const std::string& path : {dir.path(L"list"), dir.path(L"list\\")}) {
    Listing listing = listDirectory(path);
    EXPECT_FALSE(listing.error) << path;
    EXPECT_EQ(listing.names.size(), expected.size()) << path;
    EXPECT_EQ(asSet(listing.names), expected) << path;
  }
}

TEST(ListDirectory, ListsAFolderBeyond260Characters) {
  ScratchTree dir;
  const std::wstring deep = deepChain(12);
  dir.makeDirs(deep);
  dir.makeFile(deep + L"\\a.txt");
  dir.makeDir(deep + L"\\b");
  Listing listing = listDirectory(dir.path(deep));
  EXPECT_FALSE(listing.error);
  EXPECT_EQ(asSet(listing.names), (std::set<std::string>{"a.txt", "b"}));
}

TEST(ListDirectory, AMissingFolderOrAFileGivesAnErrorAndNoNames) {
  ScratchTree dir;
  dir.makeFile(L"file.txt");
  Listing missing = listDirectory(dir.path(L"missing"));
  EXPECT_TRUE(isNotFound(missing.error)) << errorText(missing.error);
  EXPECT_TRUE(missing.names.empty());
  Listing file = listDirectory(dir.path(L"file.txt"));
  // For a file, only the fact of an error is pinned down, not its code.
  EXPECT_TRUE(file.error);
  EXPECT_TRUE(file.names.empty());
}

// ------------------------------------------------------------ deleteEntry

TEST(DeleteEntry, DeletesOneFileOrOneEmptyFolder) {
  ScratchTree dir;
  dir.makeFile(L"plain.txt");
  dir.makeFile(L"readonly.txt", kReadOnly);
  dir.makeFile(L"all.txt", kReadOnly | kHidden | kSystem);
  dir.makeFile(L"Grüße.txt");
  dir.makeDir(L"empty");
  dir.makeDir(L"readonlyEmpty", kReadOnly);
  dir.makeDir(L"full");
  dir.makeFile(L"full\\inside.txt");
  dir.makeFile(L"held.txt");
  // The fixture keeps held.txt open, so that deleting it fails with ERROR_SHARING_VIOLATION.
  FileHandle held = dir.hold(L"held.txt");
  ASSERT_TRUE(held);

  struct {
    std::wstring rel;
    // 0 means deleted. Otherwise this is the code deleteEntry must return, with the entry left in
    // place.
    uint32_t code;  // 0: deleted
  } cases[] = {
      {L"plain.txt", 0},
      {L"readonly.txt", 0},
      {L"all.txt", 0},
      {L"Grüße.txt", 0},
      {L"empty", 0},
      {L"readonlyEmpty", 0},
      {L"full", ERROR_DIR_NOT_EMPTY},
      {L"held.txt", ERROR_SHARING_VIOLATION},
      {L"missing.txt", ERROR_FILE_NOT_FOUND},
  };
  // Read-only files, a read-only empty folder and a file with all three attributes must all go. A
  // full folder must not, because deleteEntry removes one entry and never its contents.
  for (const auto& c : cases) {
    Error err = deleteEntry(dir.path(c.rel));
    EXPECT_EQ(err.code(), c.code) << dir.path(c.rel) << ": " << errorText(err);
    if (c.code == 0) {
      EXPECT_FALSE(dir.exists(c.rel)) << dir.path(c.rel);
    } else {
      // A failure names the path as given, so a caller's message points at what stayed.
      EXPECT_EQ(err.context(), dir.path(c.rel));
    }
  }
  EXPECT_TRUE(dir.exists(L"full\\inside.txt"));
  EXPECT_TRUE(dir.exists(L"held.txt"));
}

// A link is removed by itself: where the system cannot take a link apart
// from its target (Wine), it is left in place with ERROR_NOT_SUPPORTED.
void expectLinkRemovedOrRefused(const Error& err, const ScratchTree& dir, std::wstring_view link) {
  if (underWine()) {
    EXPECT_EQ(err.code(), ERROR_NOT_SUPPORTED) << errorText(err);
    EXPECT_EQ(err.context(), dir.path(link));
    EXPECT_TRUE(dir.exists(link));
  } else {
    EXPECT_FALSE(err) << errorText(err);
    EXPECT_FALSE(dir.exists(link));
  }
}

TEST(DeleteEntry, RemovesALinkNeverWhatItPointsTo) {
  ScratchTree dir;
  dir.makeDir(L"full");
  dir.makeFile(L"full\\keep.txt");
  dir.makeDir(L"empty");
  if (!dir.makeFolderLink(L"toFull", L"full") || !dir.makeFolderLink(L"toEmpty", L"empty")) {
    GTEST_SKIP() << "this system cannot make a folder link";
  }
  expectLinkRemovedOrRefused(deleteEntry(dir.path(L"toFull")), dir, L"toFull");
  // Wine's own RemoveDirectoryW on this link would remove the empty target.
  expectLinkRemovedOrRefused(deleteEntry(dir.path(L"toEmpty")), dir, L"toEmpty");
  EXPECT_TRUE(dir.exists(L"full\\keep.txt"));
  EXPECT_TRUE(dir.exists(L"empty"));
}

// ------------------------------------------------------------- deleteTree

TEST(DeleteTree, AMissingPathIsNoError) {
  ScratchTree dir;
  // A missing path, even one under missing folders, counts as already deleted and gives no error.
  EXPECT_FALSE(deleteTree(dir.path(L"missing")));
  EXPECT_FALSE(deleteTree(dir.path(L"missing\\deeper\\still")));
}

TEST(DeleteTree, DeletesEverythingWhateverItsAttributes) {
  struct Entry {
    // "\\" at the end marks a folder. All entries are created first, and attributes are set in a
    // second pass.
    std::wstring rel;  // below "tree"; a trailing backslash makes a folder
    DWORD attributes;
  };
  const std::vector<Entry> entries = {
      {L"a.txt", 0},
      {L"readonly.txt", kReadOnly},
      {L"hidden.txt", kHidden},
      {L"system.txt", kSystem},
      {L"all.txt", kReadOnly | kHidden | kSystem},
      {L"sub\\", kReadOnly},
      {L"sub\\inner.txt", kReadOnly},
      {L"sub\\hiddenSub\\", kHidden | kSystem},
      {L"sub\\hiddenSub\\x.txt", kHidden},
      {L"sub\\hiddenSub\\empty\\", kReadOnly | kHidden | kSystem},
      {L"Grüße 日本 \xD83D\xDE00\\", 0},
      {L"Grüße 日本 \xD83D\xDE00\\ünïcödé.txt", kReadOnly},
      // Names only \\?\ paths can reach: the plain form drops the end.
      {L"trailing dot.", 0},
      {L"trailing space ", kHidden},
      {L"folder.\\", 0},
      {L"folder.\\inside. ", kReadOnly},
  };
  ScratchTree dir;
  dir.makeDir(L"tree");
  for (const Entry& e : entries) {
    if (e.rel.back() == L'\\') {
      dir.makeDir(L"tree\\" + e.rel.substr(0, e.rel.size() - 1));
    } else {
      dir.makeFile(L"tree\\" + e.rel);
    }
  }
  // Attributes last: a read-only folder would refuse new entries on Wine.
  for (const Entry& e : entries) {
    std::wstring rel = L"tree\\" + e.rel;
    if (rel.back() == L'\\') rel.pop_back();
    dir.setAttributes(rel, e.attributes);
  }
  // The tree's own folder is read-only and hidden too. "tree2" and "tree.txt" are neighbours whose
  // names start with "tree"; they must survive the deletion.
  dir.setAttributes(L"tree", kReadOnly | kHidden);
  dir.makeDir(L"tree2");
  dir.makeFile(L"tree.txt");

  Error err = deleteTree(dir.path(L"tree"));
  EXPECT_FALSE(err) << errorText(err);
  EXPECT_FALSE(dir.exists(L"tree"));
  EXPECT_TRUE(dir.exists(L"tree2"));
  EXPECT_TRUE(dir.exists(L"tree.txt"));
}

TEST(DeleteTree, DeletesASingleFile) {
  ScratchTree dir;
  // A file given directly is deleted, even when it is read-only, hidden and system.
  dir.makeFile(L"only.txt", kReadOnly | kHidden | kSystem);
  EXPECT_FALSE(deleteTree(dir.path(L"only.txt")));
  EXPECT_FALSE(dir.exists(L"only.txt"));
}

TEST(DeleteTree, GoesBeyond260Characters) {
  ScratchTree dir;
  // Twenty levels come to 10×34 + 10×35 + 19 separators = 709 characters, which satisfies the
  // 600-character assertion below.
  const std::wstring deep = deepChain(20);
  dir.makeDirs(L"tree\\" + deep);
  // A read-only file in every folder of the chain.
  for (size_t end = 0; end != std::wstring::npos; end = deep.find(L'\\', end + 1)) {
    dir.makeFile(L"tree\\" + deep.substr(0, end) + (end ? L"\\file.txt" : L"file.txt"), kReadOnly);
  }
  dir.makeFile(L"tree\\" + deep + L"\\last.txt", kReadOnly);
  ASSERT_GT(dir.wide(L"tree\\" + deep).size(), 600u);

  Error err = deleteTree(dir.path(L"tree"));
  EXPECT_FALSE(err) << errorText(err);
  EXPECT_FALSE(dir.exists(L"tree"));

  // Started beyond 260 characters itself, it takes that folder and no more.
  const std::wstring parent = deep.substr(0, deep.rfind(L'\\'));
  dir.makeDirs(L"again\\" + deep + L"\\more");
  dir.makeFile(L"again\\" + deep + L"\\more\\x.txt");
  EXPECT_FALSE(deleteTree(dir.path(L"again\\" + deep)));
  EXPECT_FALSE(dir.exists(L"again\\" + deep));
  EXPECT_TRUE(dir.exists(L"again\\" + parent));
}

TEST(DeleteTree, GoesOnPastFilesHeldOpenAndReturnsTheFailure) {
  ScratchTree dir;
  dir.makeDirs(L"tree\\a\\b");
  dir.makeDirs(L"tree\\c");
  for (const wchar_t* file : {L"tree\\first.txt", L"tree\\a\\held.txt", L"tree\\a\\other.txt", L"tree\\a\\b\\deep.txt",
                              L"tree\\c\\x.txt", L"tree\\last.txt"}) {
    dir.makeFile(file);
  }
  {
    FileHandle held = dir.hold(L"tree\\a\\held.txt");
    ASSERT_TRUE(held);
    // deleteTree keeps going after the held file fails, and returns that failure with the held
    // file's path.
    Error err = deleteTree(dir.path(L"tree"));
    EXPECT_EQ(err.code(), ERROR_SHARING_VIOLATION) << errorText(err);
    EXPECT_EQ(err.context(), dir.path(L"tree\\a\\held.txt"));
    // The file, and the folders on the way to it, stay; nothing else does.
    EXPECT_TRUE(dir.exists(L"tree\\a\\held.txt"));
    for (const wchar_t* gone : {L"tree\\first.txt", L"tree\\a\\other.txt", L"tree\\a\\b", L"tree\\c", L"tree\\last.txt"}) {
      EXPECT_FALSE(dir.exists(gone)) << narrow(gone);
    }
  }
  // Once the handle closes at the end of the block, a second pass deletes what the first left.
  EXPECT_FALSE(deleteTree(dir.path(L"tree")));
  EXPECT_FALSE(dir.exists(L"tree"));
}

TEST(DeleteTree, EmptiesAFolderAnotherProgramHoldsOpen) {
  ScratchTree dir;
  dir.makeDirs(L"tree\\busy\\sub");
  dir.makeFile(L"tree\\busy\\file.txt");
  dir.makeFile(L"tree\\busy\\sub\\file.txt");
  // As a program that may delete or rename the folder would hold it.
  FileHandle holder(CreateFileW(dir.longPath(L"tree\\busy").c_str(), DELETE | FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(holder);
  deleteTree(dir.path(L"tree"));
  EXPECT_FALSE(dir.exists(L"tree\\busy\\file.txt"));
  EXPECT_FALSE(dir.exists(L"tree\\busy\\sub"));
}

TEST(DeleteTree, ReturnsTheFirstOfSeveralFailures) {
  ScratchTree dir;
  dir.makeDirs(L"tree\\a");
  dir.makeDirs(L"tree\\b");
  dir.makeFile(L"tree\\a\\one.txt");
  dir.makeFile(L"tree\\b\\two.txt");
  dir.makeFile(L"tree\\b\\free.txt");
  FileHandle one = dir.hold(L"tree\\a\\one.txt");
  FileHandle two = dir.hold(L"tree\\b\\two.txt");
  // Two held files in different folders give two failures in one run.
  ASSERT_TRUE(one && two);
  Error err = deleteTree(dir.path(L"tree"));
  EXPECT_EQ(err.code(), ERROR_SHARING_VIOLATION);
  // Which of the two comes first is the system's listing order.
  Listing order = listDirectory(dir.path(L"tree"));
  ASSERT_EQ(order.names.size(), 2u);
  EXPECT_EQ(err.context(), dir.path(L"tree\\" + widen(order.names[0]) + (order.names[0] == "a" ? L"\\one.txt" : L"\\two.txt")));
  // free.txt sits next to a held file and still goes, so the first failure does not end the walk.
  EXPECT_FALSE(dir.exists(L"tree\\b\\free.txt"));
}

TEST(DeleteTree, NeverEntersAFolderLink) {
  ScratchTree dir;
  dir.makeDirs(L"outside\\nested");
  dir.makeFile(L"outside\\keep.txt", kReadOnly);
  dir.makeFile(L"outside\\nested\\keep.txt");
  dir.makeDir(L"outsideEmpty");
  dir.makeDirs(L"tree\\sub");
  dir.makeFile(L"tree\\file.txt");
  dir.makeFile(L"tree\\sub\\file.txt");
  // One link is nested inside a subfolder, and one points to an empty folder. Neither target may
  // be touched.
  if (!dir.makeFolderLink(L"tree\\sub\\link", L"outside") || !dir.makeFolderLink(L"tree\\toEmpty", L"outsideEmpty")) {
    GTEST_SKIP() << "this system cannot make a folder link";
  }

  Error err = deleteTree(dir.path(L"tree"));
  EXPECT_TRUE(dir.exists(L"outside\\keep.txt"));
  EXPECT_TRUE(dir.exists(L"outside\\nested\\keep.txt"));
  // The read-only bit on the link target's file is unchanged. No attribute was cleared through the
  // link.
  EXPECT_EQ(GetFileAttributesW(dir.longPath(L"outside\\keep.txt").c_str()) & kReadOnly, kReadOnly);
  EXPECT_TRUE(dir.exists(L"outsideEmpty"));
  EXPECT_FALSE(dir.exists(L"tree\\file.txt"));
  EXPECT_FALSE(dir.exists(L"tree\\sub\\file.txt"));
  // Under Wine the links stay and the error is ERROR_NOT_SUPPORTED. The files next to them are
  // still deleted.
  if (underWine()) {
    EXPECT_EQ(err.code(), ERROR_NOT_SUPPORTED) << errorText(err);
    EXPECT_TRUE(dir.exists(L"tree\\sub\\link"));
    EXPECT_TRUE(dir.exists(L"tree\\toEmpty"));
  } else {
    EXPECT_FALSE(err) << errorText(err);
    EXPECT_FALSE(dir.exists(L"tree"));
  }
}

TEST(DeleteTree, GivenALinkRemovesOnlyTheLink) {
  ScratchTree dir;
  dir.makeDir(L"outside");
  dir.makeFile(L"outside\\keep.txt");
  if (!dir.makeFolderLink(L"link", L"outside")) GTEST_SKIP() << "this system cannot make a folder link";
  // Given a link as its root, deleteTree removes only the link, held to the same rule as
  // deleteEntry.
  expectLinkRemovedOrRefused(deleteTree(dir.path(L"link")), dir, L"link");
  EXPECT_TRUE(dir.exists(L"outside\\keep.txt"));
}

TEST(DeleteTree, NeverEntersAJunction) {
  ScratchTree dir;
  dir.makeDir(L"outside");
  dir.makeFile(L"outside\\keep.txt");
  dir.makeDir(L"tree");
  dir.makeFile(L"tree\\file.txt");
  // A junction inside the tree is removed as an entry. The folder it points to and the file inside
  // it must stay.
  if (!dir.makeJunction(L"tree\\junction", L"outside")) {
    GTEST_SKIP() << "this file system takes no junctions (Wine)";
  }
  Error err = deleteTree(dir.path(L"tree"));
  EXPECT_FALSE(err) << errorText(err);
  EXPECT_FALSE(dir.exists(L"tree"));
  EXPECT_TRUE(dir.exists(L"outside\\keep.txt"));
}

TEST(DeleteTree, RemovesAFileLinkNotTheFile) {
  ScratchTree dir;
  dir.makeFile(L"keep.txt", kReadOnly);
  dir.makeDir(L"tree");
  if (!dir.makeFileLink(L"tree\\link.txt", L"keep.txt")) {
    GTEST_SKIP() << "this system shows no file links (Wine shows a Unix one as the file itself)";
  }
  Error err = deleteTree(dir.path(L"tree"));
  EXPECT_FALSE(err) << errorText(err);
  EXPECT_FALSE(dir.exists(L"tree"));
  EXPECT_TRUE(dir.exists(L"keep.txt"));
  // The target's read-only bit must survive. Clearing attributes on the link must not reach the
  // file.
  EXPECT_EQ(GetFileAttributesW(dir.longPath(L"keep.txt").c_str()) & kReadOnly, kReadOnly);
}

TEST(DeleteTree, TellsOfEveryEntryItRemovedEachFolderAfterItsContents) {
  ScratchTree dir;
  dir.makeDirs(L"tree\\a\\b");
  dir.makeDirs(L"tree\\empty");
  dir.makeFile(L"tree\\top.txt", kReadOnly);
  dir.makeFile(L"tree\\a\\one.txt");
  dir.makeFile(L"tree\\a\\b\\two.txt", kHidden);
  dir.makeFile(L"tree\\a\\held.txt");
  dir.makeDir(L"outside");
  dir.makeFile(L"outside\\keep.txt");
  // The link may be missing on this system. linked records that, and the expectations below adjust
  // to it.
  const bool linked = dir.makeFolderLink(L"tree\\link", L"outside");
  std::vector<std::string> told;
  {
    FileHandle held = dir.hold(L"tree\\a\\held.txt");
    ASSERT_TRUE(held);
    // The callback receives each narrow path as it is removed. The file is held for the whole
    // call, so held.txt, "a" and "tree" stay.
    deleteTree(dir.path(L"tree"), [&](const std::string& path) { told.push_back(path); });
  }
  // Whatever stayed (the held file, the folders above it, a link Wine
  // cannot remove) is not told of; everything else is, exactly once.
  std::vector<std::string> expected = {dir.path(L"tree\\top.txt"), dir.path(L"tree\\a\\one.txt"),
                                       dir.path(L"tree\\a\\b\\two.txt"), dir.path(L"tree\\a\\b"),
                                       dir.path(L"tree\\empty")};
  // The link counts as told only if it is actually gone. Under Wine it can stay.
  if (linked && !dir.exists(L"tree\\link")) expected.push_back(dir.path(L"tree\\link"));
  EXPECT_EQ(told.size(), expected.size());
  EXPECT_EQ(asSet(told), asSet(expected));
  auto at = [&](const std::string& path) { return std::find(told.begin(), told.end(), path) - told.begin(); };
  // Post-order: two.txt must be reported before its folder "b".
  EXPECT_LT(at(dir.path(L"tree\\a\\b\\two.txt")), at(dir.path(L"tree\\a\\b")));
  EXPECT_TRUE(dir.exists(L"outside\\keep.txt"));

  // The rest, now free, goes; the tree itself is told of last.
  told.clear();
  // On the second pass only what stayed before is left: held.txt, "a" and, unless a link stays,
  // "tree" itself, which must come last.
  Error again = deleteTree(dir.path(L"tree"), [&](const std::string& path) { told.push_back(path); });
  std::set<std::string> rest = {dir.path(L"tree\\a\\held.txt"), dir.path(L"tree\\a")};
  if (dir.exists(L"tree\\link")) {
    // Wine: the link stays, and with it the tree.
    EXPECT_EQ(again.code(), static_cast<uint32_t>(ERROR_NOT_SUPPORTED)) << errorText(again);
  } else {
    EXPECT_FALSE(again) << errorText(again);
    rest.insert(dir.path(L"tree"));
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), dir.path(L"tree"));
  }
  EXPECT_EQ(asSet(told), rest);
}

// ------------------------------------------------------------- listTree

TEST(ListTree, EveryEntryEachFolderAfterWhatItHoldsLinksNotEntered) {
  ScratchTree dir;
  dir.makeDirs(L"tree\\a\\b");
  dir.makeDirs(L"tree\\empty");
  dir.makeFile(L"tree\\top.txt");
  dir.makeFile(L"tree\\a\\one.txt", kHidden | kSystem);
  dir.makeFile(L"tree\\a\\b\\two.txt");
  const std::wstring deep = L"tree\\" + deepChain(10);
  dir.makeDirs(deep);
  dir.makeFile(deep + L"\\bottom.txt");
  dir.makeDir(L"outside");
  dir.makeFile(L"outside\\hidden-behind-link.txt");
  const bool linked = dir.makeFolderLink(L"tree\\a\\link", L"outside");

  // listTree lists in post-order, with the root last. A link is listed as itself and never
  // entered, so outside's file must not appear.
  TreeListing tree = listTree(dir.path(L"tree"));
  EXPECT_FALSE(tree.error) << errorText(tree.error);
  ASSERT_FALSE(tree.entries.empty());
  EXPECT_EQ(tree.entries.back().path, dir.path(L"tree"));

  std::vector<std::string> paths;
  for (const TreeEntry& e : tree.entries) {
    paths.push_back(e.path);
    // complete is true for every entry here, since nothing in this tree is unreadable.
    EXPECT_TRUE(e.complete) << e.path;
    // Each entry comes before the folder that holds it.
    const std::string parent = e.path.substr(0, e.path.find_last_of('\\'));
    if (e.path != dir.path(L"tree")) {
      auto self = std::find(paths.begin(), paths.end(), e.path);
      // The search for e's parent runs only up to e's own position, so finding the parent there
      // means it came too early.
      EXPECT_EQ(std::find(paths.begin(), self, parent), self) << parent << " before " << e.path;
    }
  }
  std::set<std::string> expected = {dir.path(L"tree"), dir.path(L"tree\\a"), dir.path(L"tree\\a\\b"),
                                    dir.path(L"tree\\empty"), dir.path(L"tree\\top.txt"),
                                    dir.path(L"tree\\a\\one.txt"), dir.path(L"tree\\a\\b\\two.txt"),
                                    dir.path(deep + L"\\bottom.txt")};
  // Adds each folder of the deep chain by cutting off the last component, until only "tree" is
  // left, which is already in the set.
  for (std::wstring rel = deep; rel != L"tree"; rel.resize(rel.rfind(L'\\'))) expected.insert(dir.path(rel));
  if (linked) expected.insert(dir.path(L"tree\\a\\link"));
  EXPECT_EQ(asSet(paths), expected);
  // The size check catches an entry listed twice, which the set comparison would hide.
  EXPECT_EQ(paths.size(), expected.size());
  for (const TreeEntry& e : tree.entries) {
    const bool isLinkEntry = linked && e.path == dir.path(L"tree\\a\\link");
    EXPECT_EQ(e.link, isLinkEntry) << e.path;
    // Only the names ending in ".txt" are files. Every other entry, the link included, must read
    // as a folder.
    const bool isFile = e.path.size() > 4 && e.path.substr(e.path.size() - 4) == ".txt";
    EXPECT_EQ(e.folder, !isFile) << e.path;
  }
}

TEST(ListTree, AFileALinkOrNothing) {
  ScratchTree dir;
  dir.makeFile(L"file.txt");
  dir.makeDir(L"target");
  dir.makeFile(L"target\\inside.txt");

  TreeListing file = listTree(dir.path(L"file.txt"));
  EXPECT_FALSE(file.error);
  // A file as the root gives exactly one entry, itself.
  ASSERT_EQ(file.entries.size(), 1u);
  EXPECT_EQ(file.entries[0].path, dir.path(L"file.txt"));
  EXPECT_FALSE(file.entries[0].folder);

  TreeListing missing = listTree(dir.path(L"missing\\deeper"));
  // A missing root, even under missing folders, gives no error and no entries, in line with
  // deleteTree.
  EXPECT_FALSE(missing.error) << errorText(missing.error);
  EXPECT_TRUE(missing.entries.empty());

  if (!dir.makeFolderLink(L"link", L"target")) GTEST_SKIP() << "this system cannot make a folder link";
  TreeListing link = listTree(dir.path(L"link"));
  EXPECT_FALSE(link.error);
  ASSERT_EQ(link.entries.size(), 1u) << "the link alone, never what it points to";
  EXPECT_TRUE(link.entries[0].link);
}

// The names in `folder`, "." and ".." left out.
std::vector<std::string> namesIn(const std::string& folder) {
  // Reads the folder with FindFirstFileW directly, not with listDirectory. The result is sorted,
  // so it can be compared with a fixed vector.
  std::vector<std::string> names;
  WIN32_FIND_DATAW data;
  FindHandle find(FindFirstFileW(widen(folder + "\\*").c_str(), &data));
  if (!find) return names;
  do {
    std::string name = narrow(data.cFileName);
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileW(find.get(), &data));
  std::sort(names.begin(), names.end());
  return names;
}

constexpr char kReplaceForever[] = "ZAM_TEST_REPLACE_FOREVER";
// 16 << 20 = 16,777,216 bytes. A write of this size lasts long enough for the kill to land in the
// middle of it.
constexpr size_t kReplacedBytes = size_t{16} << 20;

// The undo data is replaced whole again and again; a run killed while it
// writes leaves the last whole file and nothing beside it that a later run
// or restore.ps1 could take for data. This test binary is the writer too:
// started again with kReplaceForever naming the file, it replaces it until
// it is killed.
TEST(WholeFileReplace, AWriterKilledAtAnyMomentLeavesTheWholeFileAlone) {
  // With the variable set, this process is the writer. It replaces the target for as long as each
  // replace succeeds, and it reaches FAIL only after a failed replace; otherwise it runs until it
  // is killed.
  if (std::optional<std::string> target = test::environment(kReplaceForever)) {
    const std::string bytes(kReplacedBytes, 'x');
    while (!replaceFile(*target, bytes)) {
    }
    FAIL() << "a replace failed";
  }
  test::ScratchDir dir("replace");
  const std::string target = dir / "undo.reg";
  // Sets the variable for the child started below, which takes the writer branch above.
  test::EnvOverride forever(kReplaceForever, target);
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  for (int trial = 0; trial < 6; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    // The filter makes the child run only this test, so it goes straight to the writer loop.
    test::ChildProcess writer =
        test::ChildProcess::start(self, "win_tests.exe --gtest_filter=WholeFileReplace.AWriterKilledAtAnyMoment*");
    ASSERT_TRUE(writer) << writer.startError();
    // Waits up to 400 × 25 ms = 10 s for the first whole file to appear.
    for (int i = 0; i < 400 && !test::exists(target); ++i) Sleep(25);
    // Killed at a different moment of its writing in each trial.
    Sleep(static_cast<DWORD>(60 + 45 * trial));
    ASSERT_TRUE(TerminateProcess(writer.handle(), 9));
    ASSERT_EQ(WaitForSingleObject(writer.handle(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    std::vector<std::string> names = namesIn(dir.path());
    // Gives the folder up to 40 × 50 ms = 2 s to drop any entry other than the target before the
    // check.
    for (int i = 0; i < 40 && names.size() > 1; ++i) {
      Sleep(50);
      names = namesIn(dir.path());
    }
    EXPECT_EQ(names, std::vector<std::string>{"undo.reg"});
    // The file that is left is always a whole write, exactly 16,777,216 bytes, never a partial
    // one.
    EXPECT_EQ(test::readFile(target).value_or("").size(), kReplacedBytes);
  }
}

}  // namespace
}  // namespace zam::win
