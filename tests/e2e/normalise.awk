# Makes the console output or the log of a run comparable with a text
# written out in advance, by replacing only what must vary between runs:
#   the banner's date and the log's times    -> <date>, <time>, [hh:mm:ss]
#   process identifiers                      -> <pid>
#   the running user's folder                -> C:\users\<user>\
#   the sandbox folder on drive Z:           -> Z:\<sandbox>
#   names of cached installer packages       -> <cached>.msi
#   the undo folder's time stamp (and the    -> ZAM Proxy Manager Removal\<stamp>
#   number after it, for a second run
#   within the same second)
# and by putting stage 3's product records ("Found:" with the lines below
# it) in sorted order: discovery leaves their order open.
# A "Killing leftover" line for a process that stage 1 already killed by its
# path is dropped: termination does not wait, so the process may still be
# listed by the second pass, which then kills it again.

function replaceAll(text, from, to,    out, i) {
  out = ""
  while ((i = index(text, from)) > 0) {
    out = out substr(text, 1, i - 1) to
    text = substr(text, i + length(from))
  }
  return out text
}

function flushRecords(    i, j, t) {
  for (i = 2; i <= records; i++) {
    t = record[i]
    for (j = i - 1; j >= 1 && record[j] > t; j--) record[j + 1] = record[j]
    record[j + 1] = t
  }
  for (i = 1; i <= records; i++) printf "%s", record[i]
  records = 0
}

# The user's name and the sandbox folder come from the environment, which
# keeps their backslashes (awk -v would read them as escapes).
BEGIN {
  user = ENVIRON["NORMALISE_USER"]
  sandbox = ENVIRON["NORMALISE_SANDBOX"]
  d2 = "[0-9][0-9]"
  clock = d2 ":" d2 ":" d2
  bannerDate = "^ (Mon|Tue|Wed|Thu|Fri|Sat|Sun), " d2 " (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) " \
               d2 d2 " " clock " ([A-Z]+|[+-]" d2 d2 ")$"
  logHeader = "^== force uninstall " d2 d2 "-" d2 "-" d2 "T" clock "(Z|[+-]" d2 ":" d2 ") ==$"
  records = 0
}

{
  line = $0
  sub(/\r$/, "", line)
  if (line ~ bannerDate) line = " <date>"
  if (line ~ logHeader) line = "== force uninstall <time> =="
  if (line ~ ("^\\[" clock "\\] ")) line = "[hh:mm:ss] " substr(line, 12)

  if (match(line, /Killing PID [0-9]+ /)) {
    killed[substr(line, RSTART + 12, RLENGTH - 13)] = 1
    line = substr(line, 1, RSTART - 1) "Killing PID <pid> " substr(line, RSTART + RLENGTH)
  }
  if (match(line, /Killing leftover .* PID [0-9]+$/)) {
    pid = line
    sub(/.* PID /, "", pid)
    if (pid in killed) next
    sub(/PID [0-9]+$/, "PID <pid>", line)
  }
  if (user != "") line = replaceAll(line, "C:\\users\\" user "\\", "C:\\users\\<user>\\")
  if (sandbox != "") line = replaceAll(line, sandbox, "Z:\\<sandbox>")
  gsub(/C:\\windows\\Installer\\[0-9a-f]+\.msi/, "C:\\windows\\Installer\\<cached>.msi", line)
  gsub(/ZAM Proxy Manager Removal\\[0-9]+T[0-9]+Z(-[0-9]+)?/, "ZAM Proxy Manager Removal\\<stamp>", line)

  if (index(line, "3/9 Purge Windows Installer database") > 0) inPurge = 1
  else if (line == "") inPurge = 0
  if (inPurge && line ~ /^(  |\[hh:mm:ss\] )Found: /) {
    record[++records] = line "\n"
    next
  }
  if (inPurge && records > 0 && line ~ /^(    |\[hh:mm:ss\]   )/) {
    record[records] = record[records] line "\n"
    next
  }
  if (records > 0) flushRecords()
  print line
}

END { if (records > 0) flushRecords() }
