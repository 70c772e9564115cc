#!/bin/sh
# Removes the drivers' preferences for the utility. Only the files of one
# fixed list are ever removed, from one of two fixed folders (and the touch
# restore file the utility names beside an OEM preferences file); a user
# name is compared, never used as a path. Every path is data: quoted, never
# printed through echo, never part of a command line.
#
#   --currentprefsonly=NAME  the invoking user's files; NAME must be that user
#   --touchrestore=PATH      with it, also that touch restore file (an
#                            absolute path ending in the restore file's name)
#   --prefsonly, or nothing  the system domain's files; root only
#   --restartdrivers         nothing to do on this system
#   --silentMode             report as the command line reads it: "0" for
#                            success, else one line with the error number and
#                            the reason after it; otherwise "key:value" lines
#                            and "Done.:" at the end
#
# Errors: 3 nobody at the console, 4 another user's preferences, 5 needs
# root, 6 a file could not be removed (nothing is removed when a listed name
# holds a folder or the user's folder cannot be told), 7 an unknown argument.

PATH=/usr/bin:/bin
export PATH
umask 077

FILES="com.orvel.touch.prefs com.orvel.pentablet.prefs com.orvel.touch.restore.prefs com.orvel.pentablet.restore.prefs"
TOUCH_RESTORE=com.orvel.touch.restore.prefs

silent=0
job=system
name=
touchrestore=
unknown=0
for argument in "$@"; do
    case "$argument" in
        --silentMode) silent=1 ;;
        --restartdrivers) job=restart ;;
        --prefsonly) job=system ;;
        --currentprefsonly=*) job=user; name=${argument#--currentprefsonly=} ;;
        --touchrestore=/*/"$TOUCH_RESTORE") touchrestore=${argument#--touchrestore=} ;;
        " ERROR") job=user; name=" ERROR" ;;
        *) unknown=1 ;;
    esac
done
if [ "$unknown" = 1 ] || { [ -n "$touchrestore" ] && [ "$job" != user ]; }; then
    job=unknown
fi

fail() {
    # $1 error number, $2 the reason; the utility says it in its own line
    if [ "$silent" = 1 ]; then
        printf '%s %s\n' "$1" "$2"
    else
        printf 'tidyhand uninstall: %s\n' "$2" >&2
        printf 'Error:%s\n' "$2"
    fi
    exit 1
}

removed=0
remove() {
    # $1 a path checked by check_all
    if [ -e "$1" ] || [ -L "$1" ]; then
        if ! rm -f -- "$1"; then
            if [ "$removed" = 0 ]; then
                fail 6 "cannot remove $1; nothing was removed"
            fi
            fail 6 "cannot remove $1; $removed listed files before it were removed"
        fi
        removed=$((removed + 1))
        if [ "$silent" = 0 ]; then
            printf 'Removed:%s\n' "$1"
        fi
    fi
}

# The paths to remove are the positional parameters: each checked before
# any goes, so that a refusal leaves every one of them as it was.
remove_all() {
    for target in "$@"; do
        if [ -d "$target" ] && [ ! -L "$target" ]; then
            fail 6 "not a file: $target; nothing was removed"
        fi
    done
    for target in "$@"; do
        remove "$target"
    done
}

case "$job" in
    restart)
        ;;
    user)
        if [ "$name" = " ERROR" ] || [ -z "$name" ]; then
            fail 3 "nobody is logged in at the console"
        fi
        if [ "$name" != "$(id -un)" ]; then
            fail 4 "refusing to remove the preferences of another user"
        fi
        # The user's Library, found as the drivers find it.
        if [ -n "${ORVEL_USER_LIBRARY-}" ]; then
            library=$ORVEL_USER_LIBRARY
        elif [ -n "${XDG_CONFIG_HOME-}" ]; then
            library=$XDG_CONFIG_HOME/orvel/Library
        elif [ -n "${HOME-}" ]; then
            library=$HOME/.config/orvel/Library
        else
            fail 6 "where your preferences are cannot be told: HOME is not set; nothing was removed"
        fi
        set --
        for file in $FILES; do
            set -- "$@" "$library/Preferences/$file"
        done
        if [ -n "$touchrestore" ]; then
            set -- "$@" "$touchrestore"
        fi
        remove_all "$@"
        ;;
    system)
        if [ "$(id -u)" != 0 ]; then
            fail 5 "needs root"
        fi
        if [ -n "${ORVEL_LOCAL_LIBRARY-}" ]; then
            library=$ORVEL_LOCAL_LIBRARY
        else
            library=/var/lib/orvel/Library
        fi
        set --
        for file in $FILES; do
            set -- "$@" "$library/Preferences/$file" "$library/Preferences/Tablet/$file"
        done
        remove_all "$@"
        ;;
    *)
        fail 7 "unknown argument"
        ;;
esac

if [ "$silent" = 1 ]; then
    printf '0\n'
else
    printf 'Done.:\n'
fi
exit 0
