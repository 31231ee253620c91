# What did not run: sourced by scripts/test and by its stages (scripts/test.d). Each skip is
# printed where it happens and noted in the file that TINKLET_SKIPS names, one line each
# ("where<TAB>what<TAB>why"); scripts/test lists them all in its last line and, in CI, fails
# when there are any: CI installs every facility, so a skip there is a broken setup. A stage
# run on its own (no TINKLET_SKIPS) only prints.

. "$(dirname "${BASH_SOURCE[0]}")/ci.sh"

# skip_note WHERE WHAT WHY
skip_note() {
    echo "skipped in $1: $2 ($3)"
    if [ -n "${TINKLET_SKIPS:-}" ]; then
        printf '%s\t%s\t%s\n' "$1" "$2" "$3" >>"$TINKLET_SKIPS"
    fi
}

# ctest_noting_skips WHERE BUILD_DIR [CTEST_ARGS...]: runs the tests of BUILD_DIR inside the
# private test session (scripts/testenv) and notes every test that skipped when it ran, with
# the reason it gave, and a run that found no tests at all. Returns ctest's status, or 1 when
# its report cannot be read.
ctest_noting_skips() {
    local where=$1 dir=$2
    shift 2
    local report status=0
    report=$(mktemp /tmp/tinklet-ctest.XXXXXX.xml)
    # Passed tests keep all their output in the report (ctest keeps 1 kB by default), so that a
    # node run that skipped some of its tests can be seen.
    scripts/testenv ctest --test-dir "$dir" --output-junit "$report" \
        --test-output-size-passed 1048576 "$@" || status=$?
    local skipped
    if ! skipped=$(python3 - "$report" <<'PY'
# Reads ctest's JUnit report; prints "name<TAB>reason" for each test that did not run.
import re
import sys
import xml.etree.ElementTree as ET

def reason(case):
    out = case.findtext("system-out") or ""
    lines = out.splitlines()
    # GoogleTest: "file:line: Skipped", the message, then "[  SKIPPED ] name".
    for i, line in enumerate(lines):
        if line.endswith(": Skipped"):
            message = []
            for more in lines[i + 1:]:
                if more.startswith("[  SKIPPED ]"):
                    break
                message.append(more.strip())
            return " ".join(m for m in message if m) or "GTEST_SKIP without a message"
    # The page's node tests and placeholder tests: "... skipped: why".
    for line in lines:
        found = re.search(r"skipped: (.+)", line)
        if found:
            return found.group(1).strip()
    if case.get("status") == "disabled":
        return "disabled"
    element = case.find("skipped")
    return element.get("message", "skipped") if element is not None else "skipped"

# A node test run that passed may still have skipped some of its tests: TAP's "ok N - name # SKIP why".
TAP_SKIP = re.compile(r"^\s*ok \d+ - (.*?) # SKIP\s*(.*)$")

root = ET.parse(sys.argv[1]).getroot()
count = 0
for case in root.iter("testcase"):
    count += 1
    if case.find("skipped") is not None or case.get("status") in ("notrun", "disabled"):
        print(f"{case.get('name')}\t{reason(case)}")
        continue
    for line in (case.findtext("system-out") or "").splitlines():
        found = TAP_SKIP.match(line)
        if found:
            print(f"{case.get('name')} / {found.group(1)}\t{found.group(2) or 'skipped'}")
if count == 0:
    print("every test\tno tests were found")
PY
    ); then
        echo "$where: ctest's report $report cannot be read" >&2
        return 1
    fi
    rm -f "$report"
    local name why
    while IFS=$'\t' read -r name why; do
        [ -n "$name" ] && skip_note "$where" "$name" "$why"
    done <<<"$skipped"
    return $status
}

# skip_summary: the last line of scripts/test, listing every noted skip grouped by where it
# happened and why (or saying that nothing skipped). Returns 1 in CI (in_ci) when anything
# skipped.
skip_summary() {
    if [ ! -s "$TINKLET_SKIPS" ]; then
        echo "skipped: none"
        return 0
    fi
    local line
    line=$(python3 - "$TINKLET_SKIPS" <<'PY'
import sys
groups = {}
count = 0
for row in open(sys.argv[1], encoding="utf-8", errors="replace"):
    where, what, why = (row.rstrip("\n").split("\t") + ["", ""])[:3]
    groups.setdefault((where, why), []).append(what)
    count += 1
parts = [f"{where}: {', '.join(whats)} ({why})" for (where, why), whats in groups.items()]
print(f"skipped ({count}): " + "; ".join(parts))
PY
    )
    if in_ci; then
        echo "$line -- CI installs every facility, so a skip there fails the run"
        return 1
    fi
    echo "$line"
}
