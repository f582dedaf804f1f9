// One entry held open as itself: links seen as links, the real place of a
// path, and a delete through the handle that was looked at.

#include "win/pinned_file.h"

#include <gtest/gtest.h>

#include "files_fixture.h"
#include "win/files.h"

namespace zam {
namespace {

using namespace test;
using win::PinnedEntry;

TEST(PinnedEntry, WhatIsThere) {
  ScratchTree tree;
  tree.makeDir(L"folder");
  tree.makeFile(L"folder\\file.msi");
  struct Case {
    const wchar_t* rel;
    bool folder;
  };
  for (const Case& c : {Case{L"folder", true}, Case{L"folder\\file.msi", false}}) {
    SCOPED_TRACE(tree.path(c.rel));
    for (PinnedEntry::Access access : {PinnedEntry::Access::Inspect, PinnedEntry::Access::Delete}) {
      PinnedEntry entry;
      ASSERT_FALSE(PinnedEntry::open(tree.path(c.rel), access, entry));
      EXPECT_EQ(entry.isFolder(), c.folder);
      EXPECT_FALSE(entry.isLink());
      Result<std::string> final = entry.finalPath();
      ASSERT_FALSE(final.error);
      EXPECT_EQ(final.value, tree.path(c.rel));
    }
  }
  for (const wchar_t* missing : {L"none.msi", L"none\\file.msi"}) {
    PinnedEntry entry;
    Error err = PinnedEntry::open(tree.path(missing), PinnedEntry::Access::Inspect, entry);
    EXPECT_TRUE(win::isNotFound(err)) << tree.path(missing);
  }
}

TEST(PinnedEntry, ALinkIsOpenedAsTheLinkAndTheFinalPathFollowsLinksOnTheWay) {
  ScratchTree tree;
  tree.makeDir(L"target");
  tree.makeFile(L"target\\inside.msi");
  if (!tree.makeFolderLink(L"link", L"target")) GTEST_SKIP() << "this system makes no folder links";

  PinnedEntry link;
  ASSERT_FALSE(PinnedEntry::open(tree.path(L"link"), PinnedEntry::Access::Inspect, link));
  // Wine opens what a Unix link leads to even when asked for the link.
  if (underWine()) {
    EXPECT_TRUE(link.isFolder());
  } else {
    EXPECT_TRUE(link.isLink());
  }

  // A file reached through the link is where the link leads.
  Result<std::string> final = win::finalPathOf(tree.path(L"link\\inside.msi"));
  ASSERT_FALSE(final.error);
  EXPECT_EQ(final.value, tree.path(L"target\\inside.msi"));
  PinnedEntry inside;
  ASSERT_FALSE(PinnedEntry::open(tree.path(L"link\\inside.msi"), PinnedEntry::Access::Inspect, inside));
  EXPECT_EQ(inside.finalPath().value, tree.path(L"target\\inside.msi"));
}

TEST(PinnedEntry, RemoveDeletesTheFileItHolds) {
  ScratchTree tree;
  tree.makeFile(L"plain.msi");
  tree.makeFile(L"readonly.msi", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  for (const wchar_t* rel : {L"plain.msi", L"readonly.msi"}) {
    SCOPED_TRACE(tree.path(rel));
    PinnedEntry entry;
    ASSERT_FALSE(PinnedEntry::open(tree.path(rel), PinnedEntry::Access::Delete, entry));
    EXPECT_FALSE(entry.remove());
    entry.close();
    EXPECT_FALSE(tree.exists(rel));
  }
  // Opened only to look at it, it cannot be deleted through that handle.
  tree.makeFile(L"looked-at.msi");
  PinnedEntry entry;
  ASSERT_FALSE(PinnedEntry::open(tree.path(L"looked-at.msi"), PinnedEntry::Access::Inspect, entry));
  EXPECT_TRUE(entry.remove());
  entry.close();
  EXPECT_TRUE(tree.exists(L"looked-at.msi"));
}

TEST(PinnedEntry, TheSystemsWindowsFolderNotTheEnvironments) {
  Result<std::string> windows = win::systemWindowsFolder();
  ASSERT_FALSE(windows.error);
  EnvOverride fake("WINDIR", "C:\\NotWindows");
  EXPECT_EQ(win::systemWindowsFolder().value, windows.value);
  EXPECT_TRUE(win::isPresent(windows.value + "\\system32"));
}

}  // namespace
}  // namespace zam
