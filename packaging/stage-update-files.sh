#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# stage-update-files.sh FOLDER STAGE: copies every entry of the release folder FOLDER into the new
# folder STAGE as a regular file (mode 0644), whether the entry is a regular file or a symbolic
# link to one, so that the package holds the files themselves. Nothing is copied, and the exit
# status is 1 with the reasons on standard error, when an entry is anything else (a folder, a
# FIFO, a device, a socket, a dangling link), or when another user could change what an entry
# holds: a file, or a folder on its real path, that belongs to someone other than the builder
# (or the user who ran sudo) and root, or that everyone, or a group with another user in it, can
# write (a folder with the sticky bit, such as /tmp, excepted). The owner's private group (named
# after the owner, with no one else in it), which Debian gives each user with the umask 002, lets
# no one else write.
set -euo pipefail

if [ $# -ne 2 ] || [ ! -d "$1" ]; then
    echo "usage: stage-update-files.sh FOLDER STAGE" >&2
    exit 2
fi
folder=$1 stage=$2
builders=" 0 $(id -u) ${SUDO_UID:-} "
problems=()

# Whether group GID is the private group of user UID: named after the user, the user's primary
# group, and no one else's.
private_group() {
    local user group
    user=$(getent passwd "$1" | cut -d: -f1,4) || return 1 # name:gid
    group=$(getent group "$2") || return 1                 # name:x:gid:members
    [ "${user%%:*}" = "${group%%:*}" ] && [ "${user#*:}" = "$2" ] &&
        { [ -z "${group##*:}" ] || [ "${group##*:}" = "${user%%:*}" ]; }
}

# Why another user could change the file or folder at PATH, or nothing.
open_to_others() {
    local owner group mode
    read -r owner group mode < <(stat -c '%u %g %a' -- "$1")
    mode=$((8#$mode))
    if [[ $builders != *" $owner "* ]]; then
        echo "$1 belongs to another user (uid $owner)"
    elif [ -d "$1" ] && [ $((mode & 8#1000)) -ne 0 ]; then
        : # sticky: no one may replace what others own
    elif [ $((mode & 8#002)) -ne 0 ]; then
        echo "$1 can be written by everyone"
    elif [ $((mode & 8#020)) -ne 0 ] && ! private_group "$owner" "$group"; then
        echo "$1 can be written by its group ($(getent group "$group" | cut -d: -f1))"
    fi
}

entries=()
for entry in "$folder"/* "$folder"/.[!.]* "$folder"/..?*; do
    [ -e "$entry" ] || [ -L "$entry" ] || continue # a pattern that matched nothing
    name=${entry##*/}

    if ! real=$(realpath -e -- "$entry" 2>/dev/null); then
        problems+=("$name is a link to nothing")
        continue
    fi
    if [ ! -f "$real" ]; then
        problems+=("$name is not a regular file: $(stat -c %F -- "$real")")
        continue
    fi

    # The file and every folder above it: none may be open to another user.
    path=$real
    while :; do
        why=$(open_to_others "$path")
        if [ -n "$why" ]; then
            problems+=("$name: $why, who could change the firmware")
            break
        fi
        [ "$path" = / ] && break
        path=$(dirname -- "$path")
    done
    entries+=("$name" "$real")
done

if [ ${#problems[@]} -ne 0 ]; then
    printf '%s\n' "${problems[@]}" >&2
    exit 1
fi

mkdir -p -- "$stage"
for ((i = 0; i < ${#entries[@]}; i += 2)); do
    cp -- "${entries[i + 1]}" "$stage/${entries[i]}"
    chmod 0644 -- "$stage/${entries[i]}"
done
