/*
 * Reads back the run log the test's Logger wrote, as bare message lines.
 */
#include "log_file.h"

#include "core/text.h"

namespace zam::test {

LogFile::LogFile() : logger_(dir_ / "run.log") {}

std::vector<std::string> LogFile::lines() const {
  std::vector<std::string> out;
  std::vector<std::string> raw = split(readFile(logger_.LogPath()).value_or(""), '\n');
  for (size_t i = 1; i < raw.size(); ++i) {  // line 0 is the header
    const std::string& line = raw[i];
    if (line.empty()) continue;
    // A line like "[12:34:56] text" loses its first 11 characters; any other line stays whole.
    bool stamped = line.size() >= 11 && line[0] == '[' && line[3] == ':' && line[6] == ':' && line[9] == ']';
    out.push_back(stamped ? line.substr(11) : line);
  }
  return out;
}

}  // namespace zam::test
