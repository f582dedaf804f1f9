#include "stages/files.h"

#include <array>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/actions.h"
#include "core/casefold.h"
#include "core/needs_you.h"
#include "core/profile.h"
#include "core/text.h"
#include "core/winpath.h"
#include "sink/logger.h"
#include "stages/preview.h"
#include "stages/script_text.h"
#include "stages/shell_folders.h"
#include "stages/timeouts.h"
#include "stages/user_hives.h"
#include "win/error.h"
#include "win/files.h"
#include "win/runner.h"
#include "win/system.h"
#include "win/token.h"

namespace zam {

namespace {

// The product's own data subfolders, deleted ahead of the rest.
constexpr std::array<std::string_view, 2> kFirstSubfolders = {"profiles", "logs"};

constexpr std::string_view kShortcutName = "ZAM Proxy Manager.lnk";
constexpr std::string_view kStartMenuTail = "Microsoft\\Windows\\Start Menu\\Programs\\ZAM Proxy Manager.lnk";
constexpr std::string_view kFallbackLine = "  fallback: PowerShell Remove-Item -Force -Recurse";
constexpr std::string_view kScheduledLine = "  scheduled for deletion at restart: ";

// ------------------------------------------------------------- finding

enum class Place { Data, StartMenu, Desktop, Backup };

struct FurtherPath {
  std::string path;
  Place place;
};

// A folder from the environment, or "" when the variable is unset or not a
// full path: a relative one would be resolved against the current folder,
// which may be anybody's.
std::string envFolder(std::string_view name) {
  std::string value = win::getEnv(name);
  return isAbsolutePath(value) ? value : std::string();
}

// The further paths in the order they are deleted, each once: the same
// file reached through two variables, or through the environment and the
// profile list, is one path (cleaned, compared without regard to case).
class PathList {
 public:
  void add(std::string path, Place place) {
    if (!seen_.insert(foldCase(cleanPath(path))).second) return;
    paths_.push_back({std::move(path), place});
  }
  // `folder` joined with `rest`; nothing when `folder` is "".
  void addBelow(const std::string& folder, std::initializer_list<std::string_view> rest, Place place) {
    if (folder.empty()) return;
    std::string path = folder;
    for (std::string_view part : rest) path = joinPath({path, part});
    add(std::move(path), place);
  }
  std::vector<FurtherPath> take() { return std::move(paths_); }

 private:
  std::set<std::string> seen_;
  std::vector<FurtherPath> paths_;
};

// `problems`, when given, receives each redirected folder that could not
// be told.
std::vector<FurtherPath> furtherPaths(const UserHives& hives, std::vector<ShellFolders::Problem>* problems = nullptr) {
  PathList list;
  for (std::string_view p : profile::ExtraPaths) list.add(std::string(p), Place::Data);
  for (std::string_view p : profile::ShortcutPaths) list.add(std::string(p), Place::StartMenu);

  // The running user's places as the environment names them.
  list.addBelow(envFolder("APPDATA"), {kStartMenuTail}, Place::StartMenu);
  list.addBelow(envFolder("PUBLIC"), {"Desktop", kShortcutName}, Place::Desktop);
  list.addBelow(envFolder("USERPROFILE"), {"Desktop", kShortcutName}, Place::Desktop);
  Result<std::string> temp = win::tempFolder();
  const std::string tempDir = temp.error ? std::string() : temp.value;
  const std::string windir = envFolder("WINDIR");
  for (std::string_view name : profile::ConfigBackupNames) {
    list.addBelow(tempDir, {name}, Place::Backup);
    list.addBelow(windir, {"Temp", name}, Place::Backup);
  }
  list.addBelow(envFolder("ProgramData"), {kStartMenuTail}, Place::StartMenu);

  // The same places in every profile, the running user's included.
  for (const UserProfile& p : hives.profiles()) {
    if (!isAbsolutePath(p.folder)) continue;
    list.addBelow(p.folder, {"AppData\\Roaming", kStartMenuTail}, Place::StartMenu);
    list.addBelow(p.folder, {"Desktop", kShortcutName}, Place::Desktop);
    for (std::string_view name : profile::ConfigBackupNames) {
      list.addBelow(p.folder, {"AppData\\Local\\Temp", name}, Place::Backup);
    }
  }

  // Where the machine's and each user's folders really are when they are
  // redirected (OneDrive, a share): the same names there.
  ShellFolders shell = findShellFolders(hives);
  for (const ShellFolder& folder : shell.folders) {
    switch (folder.kind) {
      case ShellFolder::Kind::Desktop: list.addBelow(folder.path, {kShortcutName}, Place::Desktop); break;
      case ShellFolder::Kind::Programs: list.addBelow(folder.path, {kShortcutName}, Place::StartMenu); break;
      case ShellFolder::Kind::Temp:
        for (std::string_view name : profile::ConfigBackupNames) list.addBelow(folder.path, {name}, Place::Backup);
        break;
    }
  }
  if (problems) *problems = std::move(shell.problems);
  return list.take();
}

// Says which redirected folders could not be told: what they hold was not looked at.
void logFolderProblems(Logger* l, const UserHives& hives) {
  std::vector<ShellFolders::Problem> problems;
  furtherPaths(hives, &problems);
  for (const ShellFolders::Problem& problem : problems) l->Log("could not tell " + problem.text);
}

// What the stage deletes: an install folder or a further path that is
// there, or that cannot be proven absent (a query that fails for another
// reason than not-found, say on a link the system cannot resolve). The
// stage tries those too, and its lines say what stood in the way.
struct FileTarget {
  std::string path;
  bool install = false;
  ActionKind kind = ActionKind::File;  // what it is; what it should be when unknown
  bool link = false;
};

void addTarget(std::vector<FileTarget>& targets, std::string path, bool install, ActionKind expected) {
  Result<win::PathKind> found = win::queryPath(path);
  if (win::isNotFound(found.error)) return;
  FileTarget t{std::move(path), install, expected, false};
  if (!found.error) {
    t.kind = found.value.folder ? ActionKind::Folder : ActionKind::File;
    t.link = found.value.link;
  }
  targets.push_back(std::move(t));
}

std::vector<FileTarget> findTargets(const UserHives& hives) {
  std::vector<FileTarget> targets;
  for (std::string_view dir : profile::InstallDirs) addTarget(targets, std::string(dir), true, ActionKind::Folder);
  for (const FurtherPath& p : furtherPaths(hives)) {
    addTarget(targets, p.path, false, p.place == Place::Data ? ActionKind::Folder : ActionKind::File);
  }
  return targets;
}

// Whether everything at and below `path` is among the `scheduled` deletes,
// as listed now: a file that came after the scheduling, or a link, would
// keep its folders at the restart.
bool whollyScheduled(const std::string& path, const std::vector<std::string>& scheduled) {
  if (scheduled.empty()) return false;
  std::set<std::string> folded;
  for (const std::string& s : scheduled) folded.insert(foldCase(s));
  if (!folded.count(foldCase(path))) return false;
  win::TreeListing tree = win::listTree(path);
  if (tree.error || tree.entries.empty()) return false;
  for (const win::TreeEntry& e : tree.entries) {
    if (e.link || !e.complete || !folded.count(foldCase(e.path))) return false;
  }
  return true;
}

// Only proof of absence counts: a query that fails otherwise has no answer.
Probe probePath(const std::string& path, const std::vector<std::string>& scheduled) {
  Error err = win::statPath(path);
  if (!err) return whollyScheduled(path, scheduled) ? Probe::untilRestart() : Probe::present();
  if (win::isNotFound(err)) return Probe::absent();
  return Probe::unknown(win::errorText(err));
}

Probe probeFurther(const UserHives& hives, bool startMenuOnly, const std::vector<std::string>& scheduled) {
  Probe probe;
  std::vector<ShellFolders::Problem> problems;
  for (const FurtherPath& p : furtherPaths(hives, &problems)) {
    if (!startMenuOnly || p.place == Place::StartMenu) probe.add(probePath(p.path, scheduled));
  }
  // A folder that could not be told was not looked into.
  for (const ShellFolders::Problem& problem : problems) {
    if (!startMenuOnly || problem.kind == ShellFolder::Kind::Programs) {
      probe.add(Probe::unknown("could not tell " + problem.text));
    }
  }
  // Profiles the list did not give were not looked at.
  if (!hives.problem().empty()) probe.add(Probe::unknown(hives.problem()));
  return probe;
}

// -------------------------------------------------------------- acting

// The first failure that matters; an entry already gone is none.
class FirstFailure {
 public:
  void note(Error err) {
    if (!err || first_ || win::isNotFound(err)) return;
    first_ = std::move(err);
  }
  const Error& get() const { return first_; }

 private:
  Error first_;
};

// "<program>: <error text>", the program named once.
std::string programError(std::string_view program, const Error& err) {
  std::string text = win::errorText(err);
  std::string head = std::string(program) + ": ";
  return startsWith(text, head) ? text : head + text;
}

// The error's text, without its context when that is `path` itself.
// Nothing is deleted that the undo data could not name first.
constexpr std::string_view kNoUndo = "the undo data cannot be written";

std::string errorAt(const Error& err, const std::string& path) {
  if (err.kind() == Error::Kind::Win32 && equalFold(err.context(), path)) return win::systemMessage(err.code());
  return win::errorText(err);
}

// The links at and below a folder, each removed by itself. The tools that
// take a tree over and PowerShell's recursive Remove-Item go through links
// (to whatever they point to), so they may only run once there are none.
struct LinkSweep {
  win::TreeListing tree;  // as it was before the links went
  Error error;            // a folder not searched, or a link that stayed
  std::string stayed;     // that link
  bool searched = true;

  std::string reason() const {
    return (searched ? "link not removed: " : "could not search for links: ") + win::errorText(error);
  }
};

LinkSweep removeLinks(Logger* l, const std::string& dir) {
  // A folder whose access list shuts the administrator out (what the
  // takeover tools are for) is still searched and its links removed: the
  // backup and restore privileges pass such lists for this look alone.
  win::BackupRestorePrivileges privileges;
  LinkSweep sweep;
  sweep.tree = win::listTree(dir);
  if (sweep.tree.error) {
    sweep.error = sweep.tree.error;
    sweep.searched = false;
  }
  for (const win::TreeEntry& e : sweep.tree.entries) {
    if (!e.link) continue;
    Error err = win::deleteEntry(e.path);
    if (!err) {
      l->FileDeleted(e.path);
    } else if (!sweep.error && !win::isNotFound(err)) {
      sweep.error = std::move(err);
      sweep.stayed = e.path;
    }
  }
  return sweep;
}

// Schedules what is left at and below `path` for deletion at the next
// restart, each folder after what it holds. A link is not scheduled, nor
// anything that would be reached through it; a folder that holds a link, or
// something that could not be listed or scheduled, would still not be empty
// then, so it is not scheduled either. True when `path` itself was
// scheduled, and so everything below it.
bool scheduleRemains(Logger* l, const std::string& path) {
  win::TreeListing tree = win::listTree(path);
  if (tree.entries.empty()) return false;
  const std::string root = tree.entries.back().path;
  std::set<std::string> kept;
  auto keepFoldersAbove = [&](std::string entry) {
    while (entry.size() > root.size()) {
      size_t cut = entry.find_last_of('\\');
      if (cut == std::string::npos) break;
      entry.resize(cut);
      kept.insert(entry);
    }
  };
  for (const win::TreeEntry& e : tree.entries) {
    if (e.link || !e.complete) keepFoldersAbove(e.path);
  }
  bool rootScheduled = false;
  for (const win::TreeEntry& e : tree.entries) {
    if (e.link || !e.complete || kept.count(e.path)) continue;
    if (Error err = win::scheduleDelete(e.path)) {
      l->Log("  could not schedule for deletion at restart: " + win::errorText(err));
      keepFoldersAbove(e.path);
      continue;
    }
    l->Log(std::string(kScheduledLine) + e.path);
    l->FileScheduled(e.path);
    if (e.path == root) rootScheduled = true;
  }
  return rootScheduled && !tree.error;
}

void deleteInstallDir(Logger* l, const FileTarget& t) {
  const std::string& dir = t.path;
  l->Log("Deleting " + dir);
  if (!l->Attempt(t.kind, dir)) {
    l->Check(false, dir + " removed");
    l->Action(t.kind, dir, Outcome::Failed, std::string(kNoUndo));
    return;
  }
  auto deleted = [l](const std::string& p) { l->FileDeleted(p); };
  FirstFailure inTheWay;
  // A link that could not be removed: no rerun removes it either, and the
  // folder cannot go while it is there.
  std::string stuckLink;
  Error stuckError;
  // Shown when the folder stays (then they may explain why), and a time-out
  // in any case (the run waited for it).
  std::vector<std::pair<std::string, Error>> childFailures;
  auto runTool = [&](std::string_view name, const std::vector<std::string>& args) {
    if (Error err = win::runHidden(name, args, timeouts::kTakeover)) childFailures.emplace_back(name, std::move(err));
  };

  if (t.link) {
    // A link in the install folder's place: taking over, emptying or a
    // recursive Remove-Item would all go through it to whatever it points
    // to. The link itself is all there is to remove.
    Error err = win::deleteTree(dir, deleted);
    if (err && !win::isNotFound(err)) {
      stuckLink = dir;
      stuckError = err;
    }
    inTheWay.note(std::move(err));
  } else {
    LinkSweep sweep = removeLinks(l, dir);
    const bool linkFree = !sweep.error;
    if (!linkFree) {
      l->Log("  takeover and fallback skipped: " + sweep.reason());
      stuckLink = sweep.stayed;
      stuckError = sweep.error;
      inTheWay.note(sweep.error);
    } else {
      // Files the product's service created may belong to another account
      // or carry a deny entry; these make them ours to delete.
      runTool("takeown.exe", {"/F", dir, "/R", "/D", "Y"});
      runTool("icacls.exe", {dir, "/grant", "Administrators:F", "/T", "/C", "/Q"});
      runTool("attrib.exe", {"-R", "-S", "-H", joinPath({dir, "*"}), "/S", "/D"});
    }

    for (std::string_view name : kFirstSubfolders) {
      std::string subPath = joinPath({dir, name});
      if (win::isPresent(subPath)) inTheWay.note(win::deleteTree(subPath, deleted));
    }
    // A failed listing still yields the names read before the failure.
    win::Listing entries = win::listDirectory(dir);
    for (const std::string& name : entries.names) inTheWay.note(win::deleteTree(joinPath({dir, name}), deleted));
    Error last = win::deleteEntry(dir);
    if (!last) deleted(dir);
    inTheWay.note(std::move(last));

    if (linkFree && win::isPresent(dir)) {
      // Looked at again right before PowerShell goes through the tree.
      LinkSweep again = removeLinks(l, dir);
      if (again.error) {
        l->Log("  fallback skipped: " + again.reason());
        stuckLink = again.stayed;
        stuckError = again.error;
        inTheWay.note(again.error);
      } else {
        l->Log(kFallbackLine);
        if (Error err = win::runPowerShell(fallbackScript(dir), timeouts::kFolderFallback)) {
          childFailures.emplace_back("powershell.exe", std::move(err));
        }
        for (const win::TreeEntry& e : again.tree.entries) {
          if (!e.link && win::isGone(e.path)) deleted(e.path);
        }
      }
    }
  }

  Error after = win::statPath(dir);
  const bool gone = win::isNotFound(after);
  bool untilRestart = false;
  std::string why;
  for (const auto& [name, err] : childFailures) {
    if (!gone || err.kind() == Error::Kind::TimedOut) l->Log("  " + programError(name, err));
  }
  if (!gone) {
    if (inTheWay.get()) {
      why = win::errorText(inTheWay.get());
      l->Log("  in the way: " + why);
    } else {
      why = after ? win::errorText(after) : "still there after the delete";
    }
    if (!after && !t.link) untilRestart = scheduleRemains(l, dir);
    if (!stuckLink.empty()) {
      const std::string where = stuckLink == dir ? "link in place of " + dir : "link " + stuckLink;
      l->NeedsYou(where + " not removed (" + win::errorWords(stuckError) + ")", std::string(kByHandAction) + stuckLink);
    }
  }
  if (untilRestart) {
    l->CheckUntilRestart(dir + " removed");
  } else {
    l->Check(gone, dir + " removed");
  }
  l->Action(t.kind, dir, gone ? Outcome::Done : Outcome::Failed, why);
}

void deleteFurtherPath(Logger* l, const FileTarget& t) {
  const std::string& p = t.path;
  if (!l->Attempt(t.kind, p)) {
    l->Log("could not delete " + p + ": " + std::string(kNoUndo));
    l->Fail();
    l->Action(t.kind, p, Outcome::Failed, std::string(kNoUndo));
    return;
  }
  Error err = win::deleteTree(p, [l](const std::string& entry) { l->FileDeleted(entry); });
  Error after = win::statPath(p);
  if (win::isNotFound(after)) {
    l->Log("deleted " + p);
    l->Action(t.kind, p, Outcome::Done);
    return;
  }
  Error why = err ? std::move(err) : after ? after : Error::message("still there after the delete");
  l->Log("could not delete " + p + ": " + errorAt(why, p));
  l->Action(t.kind, p, Outcome::Failed, win::errorText(why));
  if (!after && !t.link && scheduleRemains(l, p)) {
    l->FailUntilRestart();
  } else {
    l->Fail();
  }
}

}  // namespace

std::string fallbackScript(std::string_view dir) {
  return "Remove-Item -LiteralPath " + powerShellLiteral(dir) + " -Recurse -Force -ErrorAction SilentlyContinue";
}

void DeleteFiles(Logger* l, const UserHives& hives) {
  logFolderProblems(l, hives);
  for (const FileTarget& t : findTargets(hives)) {
    if (t.install) {
      deleteInstallDir(l, t);
    } else {
      deleteFurtherPath(l, t);
    }
  }
}

void PreviewFiles(Logger* l, const UserHives& hives) {
  logFolderProblems(l, hives);
  std::vector<Target> targets;
  for (const FileTarget& t : findTargets(hives)) targets.push_back({t.kind, t.path, {}});
  previewTargets(l, targets);
}

Probe installFoldersProbe(const std::vector<std::string>& scheduled) {
  Probe probe;
  for (std::string_view dir : profile::InstallDirs) probe.add(probePath(std::string(dir), scheduled));
  return probe;
}

Probe startMenuProbe(const UserHives& hives, const std::vector<std::string>& scheduled) {
  return probeFurther(hives, true, scheduled);
}

Probe furtherPathsProbe(const UserHives& hives, const std::vector<std::string>& scheduled) {
  return probeFurther(hives, false, scheduled);
}

}  // namespace zam
