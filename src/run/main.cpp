// Entry point: options, elevation (restarting through "runas" when needed),
// the removal run, and the final pause that keeps a double-clicked window open.

#include <string>
#include <vector>

#include "core/cmdline.h"
#include "core/options.h"
#include "run/remover.h"
#include "win/system.h"
#include "win/text.h"

namespace {

void pause() {
  zam::win::writeStdout("Press Enter to exit...");
  zam::win::readLine();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string program = argc > 0 ? zam::win::narrow(std::wstring_view(argv[0])) : "";
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(zam::win::narrow(std::wstring_view(argv[i])));

  zam::ParseOutcome parsed = zam::parseOptions(args);
  switch (parsed.action) {
    case zam::ParseOutcome::Action::Help:
      zam::win::writeStderr(zam::usageText(program));
      return 0;
    case zam::ParseOutcome::Action::Error:
      zam::win::writeStderr(parsed.message + "\n" + zam::usageText(program));
      return 2;
    case zam::ParseOutcome::Action::Run:
      break;
  }

  if (!zam::win::isElevated()) {
    // The elevated instance must do what was asked (a preview must never
    // become a removal), so it gets the options; -y is left out so that its
    // window stays open for its reader.
    std::string parameters;
    for (const std::string& arg : zam::relaunchArguments(parsed.options)) {
      if (!parameters.empty()) parameters += ' ';
      parameters += zam::quoteArgument(arg);
    }
    if (!zam::win::relaunchElevated(parameters)) return 0;
    zam::win::writeStdout(
        "\nERROR: Administrator privileges are required.\n"
        "Right-click the remover and choose Run as administrator.\n\n");
    pause();  // whatever -y says: the window must stay readable
    return 1;
  }

  std::unique_ptr<zam::Remover> remover = zam::New();
  int status = remover->Run();
  if (!parsed.options.noPause) pause();
  return status;
}
