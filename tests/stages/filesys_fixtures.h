#pragma once
// Fixtures of the file and system-settings stage tests. Each one undoes what
// it did when it goes, also when the test fails.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "../programs/powershell_double.h"
#include "capture.h"
#include "files_fixture.h"
#include "log_file.h"
#include "test_support.h"

namespace zam::test {

// A file with its folders, made through \\?\ paths so depth is no limit,
// then given `attributes` (none: left as created).
bool makeDirs(const std::string& path);
bool makeFile(const std::string& path, std::string_view content = "x", uint32_t attributes = 0);

// A symbolic link at `link` to the folder or file `target`. Wine makes no
// Windows links (CreateSymbolicLinkW does nothing) but shows a Unix link to
// a folder as a reparse point, so there a folder link is a Unix one. False
// when this system can make neither (under Wine, a link to a file).
bool makeSymlink(const std::string& link, const std::string& target);

// A symbolic link at `path` that leads nowhere: to a folder that is gone
// (dangling), or in a loop with a second link beside it. Under Wine it is a
// Unix link; Win32 there sees a dangling one not at all and a loop as an
// entry it cannot resolve. Removed when the test ends.
class BrokenLink {
 public:
  enum class Kind { Dangling, Loop };
  BrokenLink(std::string path, Kind kind);
  ~BrokenLink();
  BrokenLink(const BrokenLink&) = delete;
  BrokenLink& operator=(const BrokenLink&) = delete;
  bool made() const { return made_; }

 private:
  std::string path_;
  std::string other_;  // the target that is gone, or the loop's second link
  Kind kind_;
  bool made_ = false;
};

// The PowerShell double first on the PATH, recording every call, with
// stores of its own, no canned answer, no hang and no grandchild; a script
// it does not recognise ends with exit code kUnrecognisedExit.
inline constexpr int kUnrecognisedExit = 123;
class PowerShellDouble {
 public:
  PowerShellDouble();
  std::vector<PowerShellCall> calls() const;
  // Copies the double as `name` (netsh.exe, takeown.exe...) into a folder
  // first on the PATH, so that program records its calls in the same log.
  void recordProgram(const std::string& name);
  const std::string& storeDir() const { return store_.path(); }

 private:
  ScratchDir dir_{"ps"};
  ScratchDir store_{"store"};
  ScratchDir programs_{"programs"};
  EnvOverride path_;
  EnvOverride log_;
  EnvOverride storeEnv_;
  EnvOverride unrecognised_;
  EnvOverride noStdout_;
  EnvOverride noStderr_;
  EnvOverride noExit_;
  EnvOverride noHang_;
  EnvOverride noGrandchild_;
  EnvOverride noOnlyFor_;
};

// The arguments our code passes to PowerShell for `script`, program first.
std::vector<std::string> powerShellArgv(std::string_view script);

// The product's paths in this prefix (install folders, data folder,
// shortcuts and backups where this prefix's profile puts them) are removed
// before the test and again after it.
class ProductTraces {
 public:
  ProductTraces();
  ~ProductTraces();
  ProductTraces(const ProductTraces&) = delete;
  ProductTraces& operator=(const ProductTraces&) = delete;

 private:
  void clear();
};

// A test_child.exe holding `file` open without sharing until destroyed.
class FileHolder {
 public:
  explicit FileHolder(const std::string& file);
  bool holding() const { return holding_; }

 private:
  ScratchDir ready_{"holder"};
  ChildProcess child_;
  bool holding_ = false;
};

// The deletes the system carries out at the next restart
// (PendingFileRenameOperations below Session Manager), put back byte for
// byte as they were when the test ends.
class PendingDeletes {
 public:
  PendingDeletes();
  ~PendingDeletes();
  PendingDeletes(const PendingDeletes&) = delete;
  PendingDeletes& operator=(const PendingDeletes&) = delete;

  // The (source, target) pairs added since this began, as the system keeps
  // them: "\??\C:\..." and "" for a delete. nullopt when the value is
  // not a list of pairs or lost what it held before.
  std::optional<std::vector<std::pair<std::string, std::string>>> added() const;

 private:
  std::optional<std::vector<unsigned char>> saved_;
};

// The machine-wide Path value in the prefix's real registry.
struct RegValue {
  uint32_t type = 0;
  std::string text;  // UTF-8, up to the first NUL
  bool operator==(const RegValue&) const = default;
};
std::optional<RegValue> readPath();
// Writes the value (none: deletes it).
void writePath(const std::optional<RegValue>& value);

// The machine-wide Path, byte for byte as it was, when the test ends.
class SavedPath {
 public:
  SavedPath();
  ~SavedPath();
  SavedPath(const SavedPath&) = delete;
  SavedPath& operator=(const SavedPath&) = delete;

 private:
  uint32_t type_ = 0;
  std::optional<std::vector<unsigned char>> saved_;
};

// Holds `file` open, sharing it for reading only, while alive: the double
// can read that store but not write it, as a setting that refuses a change.
inline win::FileHandle lockStore(const std::string& file) {
  win::FileHandle h(CreateFileW(extendedPath(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(h) << file;
  return h;
}

}  // namespace zam::test
