#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# help2man-program.sh --help|--version: the packaged program's answer (the program QRX_PROGRAM), as
# help2man reads it to write the manual page of the command on PATH, qrx-updater. help2man takes
# the synopsis from a line that starts with "Usage:" only. It puts every line of --version after
# the first into the page: the second names the folder the program found its update files in,
# here the package's build folder, which the page must not carry (the include file names the
# installed folder). help2man makes sections of the paragraphs headed "Options:" and "*Exit status*"
# only, so the option list and the exit statuses get those headings here.
set -euo pipefail

text=$("$QRX_PROGRAM" "$1")
case $1 in
    --help)
        if [[ $text != "usage: QRXUpdateProgram "* ]]; then
            echo "help2man-program.sh: the program's --help no longer starts with its usage line" >&2
            exit 1
        fi
        text=${text/#"usage: QRXUpdateProgram "/"Usage: qrx-updater "}
        awk '/^  --/ && !options { print "Options:"; options = 1 }
             $0 == "exit status:" { print "*Exit status*"; next }
             { print }' <<<"$text"
        ;;
    --version) printf '%s\n' "${text%%$'\n'*}" ;;
    *)
        echo "usage: help2man-program.sh --help|--version" >&2
        exit 2
        ;;
esac
