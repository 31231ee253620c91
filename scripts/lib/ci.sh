# Whether this is a CI run, in one place for every script that asks: CI set to anything but
# empty, 0 or false (in any case). CI services set "true" or "1"; CI=false and CI=0 are how a
# local run says that it is not one.
in_ci() {
    case "${CI:-}" in
    "" | 0 | [Ff][Aa][Ll][Ss][Ee]) return 1 ;;
    esac
    return 0
}
