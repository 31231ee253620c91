# The extra stages of scripts/test (scripts/test.d): sourced by scripts/test.

# run_stages DIR: runs every file in DIR in name order, each under a heading with its name.
# Returns 1 when any stage failed or did not run. A stage that lost its run bit is named and
# fails the run: passed over, a sanitizer or fuzz stage would drop out of a green run unseen.
run_stages() {
    local stage status=0
    for stage in "$1"/*; do
        [ -e "$stage" ] || continue # DIR holds no stages
        echo "== $(basename "$stage")"
        if [ ! -x "$stage" ]; then
            echo "stage $stage did not run: it is not executable (chmod +x $stage)" >&2
            status=1
            continue
        fi
        "$stage" || status=1
    done
    return $status
}
