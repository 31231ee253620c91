#!/usr/bin/env bash
# The helpers of scripts/lib that decide whether a test run is green: which values of CI make
# a CI run (where a skip fails the run), and the extra stages of scripts/test, where a stage
# that lost its run bit must fail the run and be named rather than drop out unseen.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$root/scripts/lib/skips.sh"
. "$root/scripts/lib/stages.sh"

work=$(mktemp -d /tmp/tinklet-lib-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# --- CI or local: "ci" or "local" for each value of CI ("unset" leaves it unset).
while read -r value expected; do
    if [ "$value" = unset ]; then unset CI; else export CI=$value; fi
    [ "$value" = empty ] && export CI=
    got=local
    in_ci && got=ci
    [ "$got" = "$expected" ] || fail "CI=$value counts as $got, not $expected"
    # Where it matters: a noted skip fails the summary in CI only.
    TINKLET_SKIPS=$work/skips
    printf 'main\tsome_test\tno display\n' >"$TINKLET_SKIPS"
    summary=local
    skip_summary >/dev/null || summary=ci
    [ "$summary" = "$expected" ] || fail "with CI=$value, a skip is treated as in a $summary run"
done <<'CASES'
unset local
empty local
0 local
false local
False local
FALSE local
true ci
1 ci
yes ci
CASES
unset CI

# --- The stages: each case is a set of stage files, "name:mode:exit status", then whether the
# run passes and which stages ran.
while IFS='|' read -r files expected ran; do
    dir=$work/stages
    rm -rf "$dir"
    mkdir -p "$dir"
    for file in $files; do
        IFS=: read -r name mode code <<<"$file"
        printf '#!/usr/bin/env bash\necho "ran %s"\nexit %s\n' "$name" "$code" >"$dir/$name"
        chmod "$mode" "$dir/$name"
    done
    run_stages "$dir" >"$work/out" 2>"$work/err"
    status=$?
    got=$([ $status -eq 0 ] && echo pass || echo fail)
    [ "$got" = "$expected" ] || fail "stages [$files]: the run would $got, not $expected"
    got_ran=$(sed -n 's/^ran //p' "$work/out" | tr '\n' ' ' | sed 's/ $//')
    [ "$got_ran" = "$ran" ] || fail "stages [$files]: ran [$got_ran], not [$ran]"
    for file in $files; do
        IFS=: read -r name mode code <<<"$file"
        if [ "$mode" = 644 ] && ! grep -q "$dir/$name.*not executable" "$work/err"; then
            fail "stages [$files]: $name is not named as not executable: $(cat "$work/err")"
        fi
    done
done <<'CASES'
|pass|
10-a:755:0 20-b:755:0|pass|10-a 20-b
10-a:755:0 20-b:755:1 30-c:755:0|fail|10-a 20-b 30-c
10-a:755:0 20-b:644:0 30-c:755:0|fail|10-a 30-c
10-a:644:0|fail|
CASES

# --- scripts/test itself, in a copy of scripts/ whose setup and test session are stand-ins
# (the whole suite cannot run inside one of its tests): its stages run as above, and a stage
# without its run bit makes it exit non-zero, named.
copy=$work/tree
mkdir -p "$copy/scripts/test.d"
cp "$root/scripts/test" "$copy/scripts/"
cp -r "$root/scripts/lib" "$copy/scripts/"
printf '#!/usr/bin/env bash\n' >"$copy/scripts/setup"
# The session runs "ctest ... --output-junit REPORT ...": a report of one test that passed.
cat >"$copy/scripts/testenv" <<'STUB'
#!/usr/bin/env bash
while [ $# -gt 0 ]; do
    [ "$1" = --output-junit ] && echo '<testsuite><testcase name="t" status="run"/></testsuite>' >"$2"
    shift
done
STUB
chmod +x "$copy/scripts/setup" "$copy/scripts/testenv"
for mode in 755 644; do
    printf '#!/usr/bin/env bash\necho "ran 10-a"\n' >"$copy/scripts/test.d/10-a"
    printf '#!/usr/bin/env bash\necho "ran 20-b"\n' >"$copy/scripts/test.d/20-b"
    chmod 755 "$copy/scripts/test.d/10-a"
    chmod $mode "$copy/scripts/test.d/20-b"
    (unset CI && "$copy/scripts/test") >"$work/out" 2>&1
    status=$?
    if [ $mode = 755 ]; then
        [ $status -eq 0 ] || fail "scripts/test with every stage passing exits $status: $(cat "$work/out")"
        grep -q "ran 20-b" "$work/out" || fail "scripts/test did not run 20-b: $(cat "$work/out")"
    else
        [ $status -ne 0 ] || fail "scripts/test exits 0 with a stage that is not executable"
        grep -q "20-b.*not executable" "$work/out" ||
            fail "scripts/test does not name the stage that is not executable: $(cat "$work/out")"
    fi
    grep -q "ran 10-a" "$work/out" || fail "scripts/test did not run 10-a: $(cat "$work/out")"
done

if [ $failures -ne 0 ]; then
    echo "$failures failed"
    exit 1
fi
echo "all passed"
