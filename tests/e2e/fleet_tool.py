#!/usr/bin/env python3
r"""Reads what the fleet scenarios (fleet_scenarios.sh) compare: the -report
files of the remover and registry exports made with `reg export`.

  fleet_tool.py report FILE NAME MODE VERDICT STATUS CONSOLE FROM TO
      Checks that FILE (given to the remover as NAME) is the JSON report of
      the run whose console output is CONSOLE: valid by the report's JSON
      Schema (schema/report.schema.json), every field there and of its
      type, mode, verdict and exit status as given and as the summary's
      "Exit status" line says, start and finish in ISO 8601 UTC within
      FROM..TO (the host's UTC clock around the run), log and undo data as
      the summary names them, restart_pending as the summary counts, the
      summary naming NAME, the checks as the [OK]/[FAIL] lines printed,
      each action well formed; and, where the environment gives them
      (FLEET_VERSION, FLEET_COMPUTER, FLEET_COMPUTER_DNS, FLEET_ACCOUNT,
      FLEET_ACCOUNT_SID; an empty value stands for null), tool_version and
      the machine's and account's names. Prints one line per problem; exit
      status 1 if any.
  fleet_tool.py schema FILE...
      Validates each JSON FILE against schema/report.schema.json with the
      small validator below; prints one line per problem, exit status 1 if
      any.
  fleet_tool.py schema-faults FILE
      Shows that the validator catches what it must: each of a set of
      faults made in a copy of the valid report FILE is found. Prints each
      fault not found; exit status 1 if any.
  fleet_tool.py actions FILE [OUTCOME...]
      The actions of FILE with one of the outcomes (all when none given),
      one "stage<TAB>kind<TAB>target" line each, sorted (duplicates kept).
  fleet_tool.py keys FILE OUT EXPORT...
      The registry content the run of report FILE acted on, taken from the
      exports (UTF-16 .reg files of whole hives) and written to OUT as UTF-8
      text: for a deleted key or service every key at and below it with all
      its values, for a deleted value that value. Prints how many keys and
      values were found, and each target under a hive not exported.
  fleet_tool.py hives BEFORE AFTER [KEY\VALUE...]
      Compares two exports of one hive, but for the values named: prints
      each key and value that differs; exit status 1 if any.
  fleet_tool.py undo FOLDER FILE LISTING
      Checks the undo data in FOLDER of the removal whose report is FILE:
      undo.reg UTF-16LE with its byte order mark and reg's header; the lists
      of restore.ps1 as the report's done actions; deleted-files.txt naming
      every file and folder at and below the deleted paths, as LISTING (the
      fleet scenarios' listing of drive C: before the removal) has them.
      Prints one line per problem; exit status 1 if any.
  fleet_tool.py calls LOG
      The programs the PowerShell double's copies recorded in LOG, how many
      times each ("<name> <count>"), and the sum of their time limits in the
      short-limit build ("budget <seconds>").
"""

import copy
import json
import os
import re
import sys

KINDS = {
    "process", "service", "registry_key", "registry_value", "file", "folder", "defender_exclusion",
    "path_entry", "firewall_rule", "scheduled_task", "cached_package",
}
OUTCOMES = {"done", "failed", "would", "skipped"}
FIELDS = {
    "schema": int, "tool_version": str, "computer": (str, type(None)), "computer_dns": (str, type(None)),
    "account": (str, type(None)), "account_sid": (str, type(None)), "mode": str, "verdict": str,
    "exit_status": int, "started": str, "finished": str, "log": (str, type(None)), "undo": (str, type(None)),
    "restart_pending": int, "checks": list, "actions": list, "needs_you": list,
}
# What the run's machine and build are, as the scenarios found them.
IDENTITY = {
    "tool_version": "FLEET_VERSION", "computer": "FLEET_COMPUTER", "computer_dns": "FLEET_COMPUTER_DNS",
    "account": "FLEET_ACCOUNT", "account_sid": "FLEET_ACCOUNT_SID",
}
SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "schema", "report.schema.json")
ISO_UTC = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$")
HIVES = {
    "HKLM": "HKEY_LOCAL_MACHINE", "HKCU": "HKEY_CURRENT_USER", "HKCR": "HKEY_CLASSES_ROOT",
    "HKU": "HKEY_USERS",
}
SERVICES = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\"


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def summary_value(console, label):
    """The text after "  <label>: " in the summary (the last such line)."""
    found = None
    for line in console:
        if line.startswith("  " + label + ": "):
            found = line[len(label) + 4:]
    return found


def check_report(path, name, mode, verdict, status, console_path, start, end):
    problems = []
    try:
        r = load(path)
    except (OSError, ValueError) as e:
        return ["not readable as JSON: %s" % e]
    if not isinstance(r, dict):
        return ["not a JSON object"]
    with open(console_path, encoding="utf-8", errors="replace") as f:
        console = f.read().splitlines()
    problems = ["schema: " + p for p in validate(r, load(SCHEMA))]

    for field, kind in FIELDS.items():
        if field not in r:
            problems.append("no field %r" % field)
        elif not isinstance(r[field], kind) or isinstance(r[field], bool):
            problems.append("field %r is %r" % (field, r[field]))
    if problems:
        return problems

    for field, want in (("mode", mode), ("verdict", verdict), ("exit_status", int(status))):
        if r[field] != want:
            problems.append("%s is %r, expected %r" % (field, r[field], want))
    for field, variable in IDENTITY.items():
        if variable in os.environ and r[field] != (os.environ[variable] or None):
            problems.append("%s is %r, expected %r" % (field, r[field], os.environ[variable] or None))
    shown = summary_value(console, "Exit status")
    if shown is None or shown.split(" ")[0] != str(r["exit_status"]):
        problems.append("exit_status %r, the summary says %r" % (r["exit_status"], shown))
    pending = 0
    for line in console:
        m = re.match(r"^  (\d+) item\(s\) will be deleted at the next restart\.$", line)
        if m:
            pending = int(m.group(1))
    if r["restart_pending"] != pending:
        problems.append("restart_pending %r, the summary counts %r" % (r["restart_pending"], pending))
    for field in ("started", "finished"):
        if not ISO_UTC.match(r[field]):
            problems.append("%s %r is not ISO 8601 UTC" % (field, r[field]))
    if not start <= r["started"] <= r["finished"] <= end:
        problems.append("started %s, finished %s: not in order within the run (%s to %s)"
                        % (r["started"], r["finished"], start, end))

    if r["log"] is None or r["log"] != summary_value(console, "Log"):
        problems.append("log %r, the summary says %r" % (r["log"], summary_value(console, "Log")))
    undo = summary_value(console, "Undo data")
    if mode == "remove" and (r["undo"] is None or r["undo"] != undo):
        problems.append("undo %r, the summary says %r" % (r["undo"], undo))
    if mode != "remove" and (r["undo"] is not None or undo is not None):
        problems.append("undo %r, summary %r: a %s keeps no undo data" % (r["undo"], undo, mode))
    if summary_value(console, "Report") != name:
        problems.append("the summary names the report %r, not %r" % (summary_value(console, "Report"), name))

    printed = []
    for line in console:
        m = re.match(r"^  \[(OK|FAIL)\] (.*)$", line)
        if m:
            printed.append({"text": m.group(2), "ok": m.group(1) == "OK"})
    if r["checks"] != printed:
        problems.append("checks %r, printed %r" % (r["checks"], printed))

    # What needs the administrator, as the summary prints it under its verdict.
    needs = []
    for n in r["needs_you"]:
        if not (isinstance(n, dict) and set(n) == {"trace", "action"}
                and all(isinstance(n[k], str) and n[k] for k in n)):
            problems.append("malformed needs_you entry %r" % (n,))
            continue
        needs.append("  Needs you: %s: %s" % (n["trace"], n["action"]))
    printed_needs = [line for line in console if line.startswith("  Needs you: ")]
    if mode != "preview" and needs != printed_needs:
        problems.append("needs_you %r, printed %r" % (needs, printed_needs))

    for a in r["actions"]:
        if not (isinstance(a, dict) and isinstance(a.get("stage"), int) and 1 <= a["stage"] <= 9
                and a.get("kind") in KINDS and isinstance(a.get("target"), str) and a["target"]
                and a.get("outcome") in OUTCOMES):
            problems.append("malformed action %r" % (a,))
            continue
        failed = a["outcome"] == "failed"
        if failed != ("error" in a) or (failed and not (isinstance(a["error"], str) and a["error"])):
            problems.append("action %r: an error text goes with a failure, and only with one" % (a,))
        if a["outcome"] == "would" and mode != "preview":
            problems.append("action %r: 'would' outside a preview" % (a,))
        if a["outcome"] != "would" and mode == "preview":
            problems.append("action %r: a preview does nothing" % (a,))
    return problems


class SchemaError(Exception):
    pass


# The keywords the validator knows; a schema with any other is refused
# rather than half checked.
KEYWORDS = {
    "$schema", "$id", "$defs", "$ref", "title", "description", "type", "required", "properties",
    "additionalProperties", "items", "enum", "const", "minimum", "maximum", "minLength", "pattern", "if", "then",
}
TYPES = {
    "object": lambda v: isinstance(v, dict), "array": lambda v: isinstance(v, list),
    "string": lambda v: isinstance(v, str), "boolean": lambda v: isinstance(v, bool),
    "integer": lambda v: isinstance(v, int) and not isinstance(v, bool),
    "number": lambda v: isinstance(v, (int, float)) and not isinstance(v, bool), "null": lambda v: v is None,
}


def same(a, b):
    """JSON equality: true is not 1."""
    return type(a) is type(b) and a == b if isinstance(a, bool) or isinstance(b, bool) else a == b


def validate(value, schema, root=None, where="$"):
    """The problems of `value` against a JSON Schema (draft 2020-12) that
    uses only KEYWORDS."""
    root = schema if root is None else root
    unknown = set(schema) - KEYWORDS
    if unknown:
        raise SchemaError("%s: keywords this validator does not know: %s" % (where, sorted(unknown)))
    if "$ref" in schema:
        ref = schema["$ref"]
        if not ref.startswith("#/$defs/"):
            raise SchemaError("%s: only local $defs references are known: %s" % (where, ref))
        return validate(value, root["$defs"][ref[len("#/$defs/"):]], root, where)
    problems = []
    if "type" in schema:
        types = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
        if not any(TYPES[t](value) for t in types):
            return ["%s: %r is not of type %s" % (where, value, " or ".join(types))]
    if "const" in schema and not same(value, schema["const"]):
        problems.append("%s: %r is not %r" % (where, value, schema["const"]))
    if "enum" in schema and not any(same(value, e) for e in schema["enum"]):
        problems.append("%s: %r is not one of %r" % (where, value, schema["enum"]))
    if isinstance(value, str):
        if len(value) < schema.get("minLength", 0):
            problems.append("%s: %r is shorter than %d" % (where, value, schema["minLength"]))
        if "pattern" in schema and not re.search(schema["pattern"], value):
            problems.append("%s: %r does not match %s" % (where, value, schema["pattern"]))
    if TYPES["number"](value):
        if "minimum" in schema and value < schema["minimum"]:
            problems.append("%s: %r is below %r" % (where, value, schema["minimum"]))
        if "maximum" in schema and value > schema["maximum"]:
            problems.append("%s: %r is above %r" % (where, value, schema["maximum"]))
    if isinstance(value, dict):
        for name in schema.get("required", []):
            if name not in value:
                problems.append("%s: no %r" % (where, name))
        properties = schema.get("properties", {})
        for name, item in value.items():
            if name in properties:
                problems.extend(validate(item, properties[name], root, "%s.%s" % (where, name)))
            elif schema.get("additionalProperties") is False:
                problems.append("%s: %r is not a field of this schema" % (where, name))
            elif isinstance(schema.get("additionalProperties"), dict):
                problems.extend(validate(item, schema["additionalProperties"], root, "%s.%s" % (where, name)))
    if isinstance(value, list) and "items" in schema:
        for i, item in enumerate(value):
            problems.extend(validate(item, schema["items"], root, "%s[%d]" % (where, i)))
    if "if" in schema and not validate(value, schema["if"], root, where) and "then" in schema:
        problems.extend(validate(value, schema["then"], root, where))
    return problems


def schema_files(paths):
    schema = load(SCHEMA)
    problems = []
    for path in paths:
        try:
            problems.extend("%s: %s" % (path, p) for p in validate(load(path), schema))
        except (OSError, ValueError) as e:
            problems.append("%s: not readable as JSON: %s" % (path, e))
    return problems


def schema_faults(path):
    """Faults made in copies of a valid report; those the validator misses."""
    good = load(path)
    schema = load(SCHEMA)
    if validate(good, schema):
        return ["%s is not valid to begin with" % path]

    def without(field):
        return lambda r: r.pop(field)

    def setting(field, value):
        return lambda r: r.__setitem__(field, value)

    def first(field, key, value):
        return lambda r: r[field][0].__setitem__(key, value) if value is not None else r[field][0].pop(key)

    faults = {
        "no schema": without("schema"), "schema 2": setting("schema", 2), "schema true": setting("schema", True),
        "no tool_version": without("tool_version"), "tool_version without commit": setting("tool_version", "1.3.0"),
        "no computer": without("computer"), "computer empty": setting("computer", ""),
        "computer a number": setting("computer", 7), "no account_sid": without("account_sid"),
        "account_sid not a SID": setting("account_sid", "root"), "exit_status 2": setting("exit_status", 2),
        "exit_status a string": setting("exit_status", "0"), "mode unknown": setting("mode", "purge"),
        "started local time": setting("started", "2026-12-16T08:30:41+01:00"),
        "restart_pending negative": setting("restart_pending", -1),
        "restart_pending missing": without("restart_pending"), "an unknown field": setting("extra", 1),
        "needs_you without action": setting("needs_you", [{"trace": "x"}]),
        "checks not a list": setting("checks", {}), "check ok a string": first("checks", "ok", "true"),
    }
    if good["actions"]:
        faults.update({
            "action stage 10": first("actions", "stage", 10), "action kind unknown": first("actions", "kind", "disk"),
            "action without target": first("actions", "target", None),
            "action failed without error": lambda r: r["actions"][0].update(outcome="failed") or
            r["actions"][0].pop("error", None),
            "action with a field of its own": first("actions", "note", "x"),
        })
    missed = []
    for name, fault in faults.items():
        bad = copy.deepcopy(good)
        fault(bad)
        if not validate(bad, schema):
            missed.append("not found: %s" % name)
    return missed


def actions(path, outcomes):
    lines = []
    for a in load(path)["actions"]:
        if not outcomes or a["outcome"] in outcomes:
            lines.append("%d\t%s\t%s" % (a["stage"], a["kind"], a["target"]))
    return sorted(lines)


def read_export(path):
    """{key path folded: (key path, [value entries])}; an entry is one value
    as exported, its continuation lines joined."""
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(b"\xff\xfe"):
        raise ValueError("%s: not UTF-16LE with a byte order mark" % path)
    lines = data[2:].decode("utf-16-le").split("\r\n")
    keys = {}
    current = None
    entry = None
    for line in lines:
        if entry is not None:
            piece = line.strip()
            if piece.endswith("\\"):
                entry += piece[:-1]
            else:
                current[1].append(entry + piece)
                entry = None
            continue
        if line.startswith("[") and line.endswith("]"):
            current = (line[1:-1], [])
            keys[current[0].casefold()] = current
        elif current is not None and line.startswith(("\"", "@")):
            if line.endswith("\\"):
                entry = line[:-1]
            else:
                current[1].append(line)
    return keys


def value_name(entry):
    """The name of a value entry as exported ('' for the default value)."""
    if entry.startswith("@="):
        return ""
    m = re.match(r'^"((?:[^"\\]|\\.)*)"=', entry)
    return m.group(1).replace('\\"', '"').replace("\\\\", "\\") if m else None


def keys(report_path, out_path, exports):
    merged = {}
    for e in exports:
        merged.update(read_export(e))
    out = []
    counted = [0, 0]
    for a in load(report_path)["actions"]:
        if a["kind"] not in ("registry_key", "registry_value", "service"):
            continue
        if a["kind"] == "service":
            path = SERVICES + a["target"]
        else:
            hive, _, rest = a["target"].partition("\\")
            if hive not in HIVES or hive == "HKU":
                print("not exported: %s %s" % (a["kind"], a["target"]))
                continue
            path = HIVES[hive] + "\\" + rest
        if a["kind"] == "registry_value":
            key, _, name = path.rpartition("\\")
            found = merged.get(key.casefold())
            values = [v for v in (found[1] if found else []) if value_name(v) == name]
            out.append("value %s\\%s: %s" % (key, name, " | ".join(values) if values else "(none)"))
            counted[1] += len(values)
            continue
        below = path.casefold() + "\\"
        found = [merged[k] for k in sorted(merged) if k == path.casefold() or k.startswith(below)]
        out.append("key %s: %s" % (path, "%d key(s)" % len(found) if found else "(none)"))
        for key_path, values in found:
            out.append("[%s]" % key_path)
            out.extend(values)
            counted[0] += 1
            counted[1] += len(values)
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")
    print("%d key(s), %d value(s)" % tuple(counted))


def hives(before, after, excluded):
    skip = {e.casefold() for e in excluded}
    a, b = read_export(before), read_export(after)
    out = []
    for k in sorted(set(a) | set(b)):
        if k not in b:
            out.append("- [%s]" % a[k][0])
            continue
        if k not in a:
            out.append("+ [%s]" % b[k][0])
            continue
        va = {value_name(v).casefold(): v for v in a[k][1] if (k + "\\" + value_name(v).casefold()) not in skip}
        vb = {value_name(v).casefold(): v for v in b[k][1] if (k + "\\" + value_name(v).casefold()) not in skip}
        for n in sorted(set(va) | set(vb)):
            if va.get(n) != vb.get(n):
                out.append("  [%s] - %s" % (a[k][0], va.get(n, "(none)")))
                out.append("  [%s] + %s" % (b[k][0], vb.get(n, "(none)")))
    for line in out:
        print(line)
    return 1 if out else 0


# restore.ps1's lists and the kinds of the actions they come from.
RESTORE_LISTS = {
    "defenderExclusions": "defender_exclusion", "pathEntries": "path_entry", "endedProcesses": "process",
    "deletedServices": "service", "scheduledTasks": "scheduled_task", "firewallRules": "firewall_rule",
}


def ps_arrays(text):
    """$name = @( 'literal' ... ) blocks of a PowerShell script."""
    arrays = {}
    for m in re.finditer(r"^\$(\w+) = @\(\r?\n(.*?)^\)", text, re.M | re.S):
        items = re.findall(r"^  '((?:[^']|'')*)'\r?$", m.group(2), re.M)
        arrays[m.group(1)] = [i.replace("''", "'") for i in items]
    return arrays


def check_undo(folder, report_path, listing):
    problems = []
    with open(folder + "/undo.reg", "rb") as f:
        reg = f.read()
    if not reg.startswith(b"\xff\xfe" + "Windows Registry Editor Version 5.00\r\n".encode("utf-16-le")):
        problems.append("undo.reg does not start with the byte order mark and reg's header: %r" % reg[:80])

    done = [a for a in load(report_path)["actions"] if a["outcome"] == "done"]
    with open(folder + "/restore.ps1", encoding="utf-8-sig") as f:
        arrays = ps_arrays(f.read())
    for name, kind in RESTORE_LISTS.items():
        want = []
        for a in done:
            if a["kind"] == kind and a["target"] not in want:
                want.append(a["target"])
        if arrays.get(name) != want:
            problems.append("restore.ps1: $%s is %r, the report's done %s actions %r"
                            % (name, arrays.get(name), kind, want))

    # Every entry at or below a deleted file or folder, as listed before.
    deleted = [a["target"].casefold() for a in done if a["kind"] in ("file", "folder", "cached_package")]
    want = set()
    with open(listing, encoding="utf-8") as f:
        for line in f:
            path = "C:" + line.split("|")[0][1:].replace("/", "\\")
            folded = path.casefold()
            if any(folded == d or folded.startswith(d + "\\") for d in deleted):
                want.add(folded)
    with open(folder + "/deleted-files.txt", encoding="utf-8-sig") as f:
        lines = f.read().splitlines()
    section, got, scheduled = None, set(), []
    for line in lines:
        if line.startswith("["):
            section = line
        elif line and not line.startswith("#"):
            if section == "[deleted]":
                got.add(line.casefold())
            else:
                scheduled.append(line)
    if not want:
        problems.append("deleted-files.txt: no deleted file in the listing to compare with")
    for p in sorted(want - got):
        problems.append("deleted-files.txt does not name %s" % p)
    for p in sorted(got - want):
        problems.append("deleted-files.txt names %s, not deleted" % p)
    if scheduled:
        problems.append("deleted-files.txt: scheduled for deletion, in a removal that completed: %r" % scheduled)
    return problems


# The short-limit build's time limit of each child: the product's (one
# minute, five for the takeover tools and the fallback Remove-Item) divided
# by 30.
LIMITS = {"sc.exe": 2, "netsh.exe": 2, "takeown.exe": 10, "icacls.exe": 10, "attrib.exe": 10}
FALLBACK = "Remove-Item -LiteralPath "


def calls(log_path):
    """The format is powershell_double.h's: lengths count bytes."""
    with open(log_path, "rb") as f:
        data = f.read()
    pos = 0
    counts = {}
    budget = 0

    def field(keyword):
        nonlocal pos
        eol = data.index(b"\n", pos)
        head = data[pos:eol].decode("utf-8")
        if not head.startswith(keyword + " "):
            raise ValueError("%s: malformed at byte %d" % (log_path, pos))
        pos = eol + 1
        return head[len(keyword) + 1:]

    def sized(keyword):
        nonlocal pos
        n = int(field(keyword))
        text = data[pos:pos + n].decode("utf-8")
        pos += n + 1
        return text

    while pos < len(data):
        argc = int(field("call"))
        sized("cmdline")
        field("show")
        argv = [sized("arg") for _ in range(argc)]
        if not data.startswith(b"end\n", pos):
            raise ValueError("%s: malformed at byte %d" % (log_path, pos))
        pos += 4
        name = re.split(r"[\\/]", argv[0])[-1].lower()
        script = " ".join(argv[argv.index("-Command") + 1:]) if "-Command" in argv else ""
        budget += LIMITS.get(name, 10 if script.startswith(FALLBACK) else 2)
        counts[name] = counts.get(name, 0) + 1
    for name in sorted(counts):
        print("%s %d" % (name, counts[name]))
    print("budget %d" % budget)


def main(argv):
    if len(argv) == 10 and argv[1] == "report":
        problems = check_report(*argv[2:10])
        for p in problems:
            print(p)
        return 1 if problems else 0
    if len(argv) >= 3 and argv[1] == "schema":
        problems = schema_files(argv[2:])
        for p in problems:
            print(p)
        return 1 if problems else 0
    if len(argv) == 3 and argv[1] == "schema-faults":
        missed = schema_faults(argv[2])
        for p in missed:
            print(p)
        return 1 if missed else 0
    if len(argv) >= 3 and argv[1] == "actions":
        for line in actions(argv[2], set(argv[3:])):
            print(line)
        return 0
    if len(argv) >= 5 and argv[1] == "keys":
        keys(argv[2], argv[3], argv[4:])
        return 0
    if len(argv) >= 4 and argv[1] == "hives":
        return hives(argv[2], argv[3], argv[4:])
    if len(argv) == 5 and argv[1] == "undo":
        problems = check_undo(*argv[2:5])
        for p in problems:
            print(p)
        return 1 if problems else 0
    if len(argv) == 3 and argv[1] == "calls":
        calls(argv[2])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
