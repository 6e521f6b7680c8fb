# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Sourced by the packaging tests: checks that count their failures and go on, so that one run shows
# every fault, and the end that turns the count into the exit status.
failures=0

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

expect_equal() { # what, expected, actual
    [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}

end_checks() { # what passed, said when every check did
    if [ "$failures" -ne 0 ]; then
        echo "$failures checks failed"
        exit 1
    fi
    echo "$1"
}
