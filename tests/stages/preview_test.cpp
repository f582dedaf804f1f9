// The preview's lines: one per target, none twice across stages (the
// removal meets a trace an earlier stage deletes gone), and what a stage
// says when it has nothing left to list.

#include "stages/preview.h"

#include <gtest/gtest.h>

#include "log_file.h"

namespace zam {
namespace {

using Lines = std::vector<std::string>;

TEST(PreviewTargets, ListsEachTraceOnceAcrossStages) {
  test::LogFile log;
  const Target product{ActionKind::RegistryKey, "HKCR\\Installer\\Products\\25E7A1C30B49F8D42A61E5B7C0D9F483", {}};
  log.get()->Stage(3, "3/9");
  previewTargets(log.get(), {product, {ActionKind::CachedPackage, "C:\\Windows\\Installer\\1.msi", {}}});
  log.get()->Stage(8, "8/9");
  // The sweep finds the key again, in other letter case, and one of its own.
  Target again = product;
  again.target = "HKCR\\Installer\\Products\\25e7a1c30b49f8d42a61e5b7c0d9f483";
  previewTargets(log.get(), {again, {ActionKind::RegistryKey, "HKLM\\SOFTWARE\\ZAM Proxy Manager", {}}});
  // Another kind with the same text is another trace.
  previewTargets(log.get(), {{ActionKind::File, "C:\\Windows\\Installer\\1.msi", {}}});
  previewTargets(log.get(), {product}, "nothing more");
  previewTargets(log.get(), {});

  EXPECT_EQ(log.lines(), (Lines{"== 3/9 ==", "would delete key HKCR\\Installer\\Products\\25E7A1C30B49F8D42A61E5B7C0D9F483",
                                "would delete cached MSI C:\\Windows\\Installer\\1.msi", "== 8/9 ==",
                                "would delete key HKLM\\SOFTWARE\\ZAM Proxy Manager",
                                "would delete C:\\Windows\\Installer\\1.msi", "nothing more", "nothing to do"}));
  ASSERT_EQ(log.get()->Actions().size(), 4u);
  for (const ActionRecord& a : log.get()->Actions()) EXPECT_EQ(a.outcome, Outcome::Would);
  EXPECT_EQ(log.get()->Actions()[2].stage, 8);
}

}  // namespace
}  // namespace zam
