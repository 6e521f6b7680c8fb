# SPDX-License-Identifier: GPL-3.0-or-later
# shellcheck shell=bash
# Sourced by the packaging tests: checks that count their failures and go on, so that one run shows
# every fault, and the end that turns the count into the exit status.
failures=0

# Each Debian release's packages say which release they were built on: 1.23-1~deb12, 1.23-1~deb13.
built_on="~deb$(. /etc/os-release && echo "$VERSION_ID")"
# debhelper installs udev rules under /lib on Debian 12, under /usr/lib from Debian 13 on.
udev_rules=lib/udev/rules.d
[ "${built_on#\~deb}" -lt 13 ] || udev_rules=usr/lib/udev/rules.d

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# Whether the log says the text: CMake wraps a message at spaces, where a path of another length
# moves the breaks, so the log's white space is taken as single spaces.
log_says() { # log, text
    [[ $(tr -s ' \n' '  ' <"$1") == *"$2"* ]]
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
