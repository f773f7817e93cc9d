#!/usr/bin/env bash
# Runs a command in a private D-Bus session with its own gnome-keyring daemon, unlocked with a
# throwaway password, so that credential store tests never reach the user's own keyring.
set -euo pipefail
if [ -z "${TVM_PRIVATE_KEYRING:-}" ]; then
	export TVM_PRIVATE_KEYRING=1
	exec dbus-run-session -- "$0" "$@"
fi
keyring_home=$(mktemp -d /tmp/tvm-keyring-XXXXXX)
daemon_pid=
cleanup() {
	if [ -n "$daemon_pid" ]; then kill "$daemon_pid" 2>/dev/null || true; fi
	rm -rf "$keyring_home"
}
trap cleanup EXIT
mkdir -p "$keyring_home/data" "$keyring_home/runtime"
chmod 700 "$keyring_home/runtime"
# --unlock reads the password from standard input and creates the login keyring with it.
printf '%s' "throwaway-$$-$RANDOM" |
	XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/runtime" \
	gnome-keyring-daemon --foreground --unlock --components=secrets >"$keyring_home/env" 2>"$keyring_home/log" &
daemon_pid=$!
# Wait until it serves the secrets name; asking earlier would start a second, locked daemon. A
# loaded machine can take many seconds to start it.
for _ in $(seq 600); do
	if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
		org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true; then
		"$@"
		exit $?
	fi
	sleep 0.1
done
echo "with-keyring: the keyring daemon did not start" >&2
cat "$keyring_home/log" >&2
exit 1
