#!/bin/sh
# Removes the drivers' preferences for the utility. Only the files of one
# fixed list are ever removed, from one of two fixed folders; a user name is
# compared, never used as a path.
#
#   --currentprefsonly=NAME  the invoking user's files; NAME must be that user
#   --prefsonly, or nothing  the system domain's files; root only
#   --restartdrivers         nothing to do on this system
#   --silentMode             report as the command line reads it: "0" for
#                            success, else one line with the error number and
#                            the reason after it; otherwise "key:value" lines
#                            and "Done.:" at the end
#
# Errors: 3 nobody at the console, 4 another user's preferences, 5 needs
# root, 6 a file could not be removed, 7 an unknown argument.

PATH=/usr/bin:/bin
export PATH
umask 077

FILES="com.orvel.touch.prefs com.orvel.pentablet.prefs com.orvel.touch.restore.prefs com.orvel.pentablet.restore.prefs"

silent=0
job=system
name=
for argument in "$@"; do
    case "$argument" in
        --silentMode) silent=1 ;;
        --restartdrivers) job=restart ;;
        --prefsonly) job=system ;;
        --currentprefsonly=*) job=user; name=${argument#--currentprefsonly=} ;;
        " ERROR") job=user; name=" ERROR" ;;
        *) job=unknown ;;
    esac
done

fail() {
    # $1 error number, $2 the reason; the utility says it in its own line
    if [ "$silent" = 1 ]; then
        echo "$1 $2"
    else
        echo "tidyhand uninstall: $2" >&2
        echo "Error:$2"
    fi
    exit 1
}

removed() {
    if [ "$silent" = 0 ]; then
        echo "Removed:$1"
    fi
}

remove_from() {
    # $1 a folder; removes the listed names found in it
    for file in $FILES; do
        target="$1/$file"
        if [ -e "$target" ] || [ -L "$target" ]; then
            if [ -d "$target" ] && [ ! -L "$target" ]; then
                fail 6 "not a file: $target"
            fi
            rm -f -- "$target" || fail 6 "cannot remove $target"
            removed "$target"
        fi
    done
}

user_library() {
    if [ -n "$ORVEL_USER_LIBRARY" ]; then
        echo "$ORVEL_USER_LIBRARY"
    elif [ -n "$XDG_CONFIG_HOME" ]; then
        echo "$XDG_CONFIG_HOME/orvel/Library"
    else
        echo "$HOME/.config/orvel/Library"
    fi
}

local_library() {
    if [ -n "$ORVEL_LOCAL_LIBRARY" ]; then
        echo "$ORVEL_LOCAL_LIBRARY"
    else
        echo "/var/lib/orvel/Library"
    fi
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
        remove_from "$(user_library)/Preferences"
        ;;
    system)
        if [ "$(id -u)" != 0 ]; then
            fail 5 "needs root"
        fi
        library=$(local_library)
        remove_from "$library/Preferences"
        remove_from "$library/Preferences/Tablet"
        ;;
    *)
        fail 7 "unknown argument"
        ;;
esac

if [ "$silent" = 1 ]; then
    echo 0
else
    echo "Done.:"
fi
exit 0
