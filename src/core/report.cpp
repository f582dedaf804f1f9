/*
 * Writes a RunReport as one JSON object, built by hand field by field in a fixed order with
 * two-space indents. checks, actions and needs_you become arrays of one-line objects. Every string
 * goes through jsonString, and optional text fields turn into null when empty.
 */
#include "core/report.h"

#include "core/json.h"

namespace zam {

namespace {

// An empty field means the value is not known, so it is written as null rather than "".
std::string stringOrNull(const std::string& text) { return text.empty() ? "null" : jsonString(text); }

}  // namespace

std::string formatReport(const RunReport& r) {
  std::string out = "{\n";
  out += "  \"schema\": " + std::to_string(kReportSchema) + ",\n";
  out += "  \"tool_version\": " + jsonString(r.toolVersion) + ",\n";
  out += "  \"computer\": " + stringOrNull(r.computer) + ",\n";
  out += "  \"computer_dns\": " + stringOrNull(r.computerDns) + ",\n";
  out += "  \"account\": " + stringOrNull(r.account) + ",\n";
  out += "  \"account_sid\": " + stringOrNull(r.accountSid) + ",\n";
  out += "  \"mode\": " + jsonString(r.mode) + ",\n";
  out += "  \"verdict\": " + jsonString(r.verdict) + ",\n";
  out += "  \"exit_status\": " + std::to_string(r.exitStatus) + ",\n";
  out += "  \"started\": " + jsonString(r.started) + ",\n";
  out += "  \"finished\": " + jsonString(r.finished) + ",\n";
  out += "  \"log\": " + stringOrNull(r.log) + ",\n";
  // log_error is written only when set; otherwise the key is absent, not null.
  if (!r.logError.empty()) out += "  \"log_error\": " + jsonString(r.logError) + ",\n";
  out += "  \"undo\": " + stringOrNull(r.undo) + ",\n";
  // A size_t count, written as a bare number.
  out += "  \"restart_pending\": " + std::to_string(r.restartPending) + ",\n";

  out += "  \"checks\": [";
  for (size_t i = 0; i < r.checks.size(); ++i) {
    // A comma goes before every element but the first, so the last element carries none. An empty
    // array stays as "[]" on one line.
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"text\": " + jsonString(r.checks[i].text) + ", \"ok\": " + (r.checks[i].ok ? "true" : "false") + "}";
  }
  out += r.checks.empty() ? "],\n" : "\n  ],\n";

  out += "  \"actions\": [";
  for (size_t i = 0; i < r.actions.size(); ++i) {
    const ActionRecord& a = r.actions[i];
    out += i == 0 ? "\n" : ",\n";
    out += "    {\"stage\": " + std::to_string(a.stage) + ", \"kind\": " + jsonString(kindName(a.kind)) +
           ", \"target\": " + jsonString(a.target) + ", \"outcome\": " + jsonString(outcomeName(a.outcome));
    // A failure says what went wrong; a skip, when it can, why it was skipped.
    if (!a.error.empty() && a.outcome == Outcome::Failed) out += ", \"error\": " + jsonString(a.error);
    // The error text is written under "reason" for a skipped action. On an outcome that is neither
    // failed nor skipped, it is not written at all.
    if (!a.error.empty() && a.outcome == Outcome::Skipped) out += ", \"reason\": " + jsonString(a.error);
    out += "}";
  }
  out += r.actions.empty() ? "],\n" : "\n  ],\n";

  out += "  \"needs_you\": [";
  for (size_t i = 0; i < r.needsYou.size(); ++i) {
    out += i == 0 ? "\n" : ",\n";
    const NeedsYouRecord& n = r.needsYou[i];
    out += "    {\"trace\": " + jsonString(n.trace) + ", \"action\": " + jsonString(n.action) + "}";
  }
  // needs_you is the last field, so its closing bracket has no comma after it.
  out += r.needsYou.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  return out;
}

}  // namespace zam
