#!/usr/bin/env bash
# Does what a new user does on a fresh Debian machine: makes a minimal root of
# RELEASE (bookworm, trixie, ...) with debootstrap from the mirror this
# machine's apt uses, clones this checkout's committed HEAD into it, and runs
# the README's commands there as root with a clean environment:
#
#   scripts/run.sh < /dev/null | head -c 153     must give the program's first
#                                                three lines and nothing else
#   scripts/run.sh web                           must serve the pages, its
#                                                standard output empty
#   scripts/test.sh                              must exit 0
#
# and, with --soak, `ctest --test-dir build -L soak` after them. Takes minutes.
# The summary says what apt downloaded for each of the first two (the package
# lists included) and how long each took: to the program's first lines, to
# the pages being served.
#
#   scripts/fresh-check.sh [--soak] [--keep] [--dir DIR] [--mirror URL] RELEASE
#   scripts/fresh-check.sh --shell [--dir DIR] RELEASE
#
# The root is DIR/root (DIR defaults to /var/tmp/kelvara-fresh-RELEASE), so
# two releases can be checked at once; each step's log is in DIR/logs. A root
# left from an earlier run is removed first. The root is removed after a pass
# and kept after a failure (or always, with --keep); --shell opens a shell in
# a kept root, with the same mounts and environment, to look into it.
# Everything runs in a mount namespace of its own, so its mounts end with it
# even when it is killed, and are unmounted on every way out besides. The
# last line says PASS or FAIL, with the time taken.
set -euo pipefail

usage() {
  sed -n 's/^#   \(scripts\/fresh-check.sh.*\)/usage: \1/p' "$0" >&2
  exit 2
}

args=("$@")
soak=0 keep=0 shell=0 dir='' mirror='' release=''
while (($#)); do
  case $1 in
    --soak) soak=1 ;;
    --keep) keep=1 ;;
    --shell) shell=1 ;;
    --dir) dir=${2:?}; shift ;;
    --mirror) mirror=${2:?}; shift ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) [[ -z $release ]] || usage; release=$1 ;;
  esac
  shift
done
[[ -n $release ]] || usage
[[ $release =~ ^[a-z]+$ ]] || { echo "fresh-check: RELEASE is a Debian code name, like trixie" >&2; exit 2; }
((EUID == 0)) || { echo "fresh-check: needs root (debootstrap, chroot, mounts)" >&2; exit 2; }

src=$(cd "$(dirname "$0")/.." && pwd)
dir=${dir:-/var/tmp/kelvara-fresh-$release}
root=$dir/root
logs=$dir/logs

# The rest runs in a mount namespace of its own: whatever is mounted into the
# root stays out of the machine's view and goes when the last process in it
# ends. In a PID namespace too, so that nothing started in the root outlives
# the check.
if [[ ${KELVARA_FRESH_NS:-} != 1 || $$ != 1 ]]; then
  command -v unshare >/dev/null || { echo "fresh-check: needs unshare (util-linux)" >&2; exit 2; }
  exec unshare --mount --propagation private --pid --fork --kill-child \
    env KELVARA_FRESH_NS=1 "$0" "${args[@]}"
fi

started=$SECONDS
elapsed() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }
say() { printf '[fresh-check %s %s] %s\n' "$release" "$(elapsed $((SECONDS - started)))" "$*"; }

mounted=()
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  mounted=()
}

# mounts_under DIR: mount points at or below DIR, as this namespace sees them.
mounts_under() { awk -v d="$1" '$5 == d || index($5, d "/") == 1 { print $5 }' /proc/self/mountinfo; }

verdict=FAIL
summary=()
figures=()
# The way out, however it comes: nothing of the check goes on running (as
# process 1 of its own PID namespace, kill -1 reaches just the check's
# processes), the mounts go, the summary goes where the check's own output
# went, whichever step's log was open.
exec 7>&1 8>&2
finish() {
  local status=$?
  set +e
  trap '' TERM INT HUP
  exec >&7 2>&8
  if (($$ == 1)); then
    kill -KILL -1 2>/dev/null
    wait 2>/dev/null
  fi
  unmount_all
  ((!shell)) || exit "$status"
  if [[ -n $(mounts_under "$root") ]]; then
    echo "fresh-check: mounts left under $root:" >&2
    mounts_under "$root" >&2
    verdict=FAIL
  elif [[ $verdict == PASS && $keep == 0 && -d $root ]]; then
    rm -rf --one-file-system "$root"
  fi
  [[ $verdict == PASS ]] || ((status)) || status=1
  echo
  ((${#summary[@]})) && printf '  %s\n' "${summary[@]}"
  ((${#figures[@]})) && printf '  %s\n' "${figures[@]}"
  if [[ $verdict != PASS && -d $root ]]; then echo "  root kept: $root"; fi
  echo "  logs: $logs"
  echo "fresh-check $release: $verdict in $(elapsed $((SECONDS - started)))"
  exit "$status"
}
trap finish EXIT
current=''
trap '[[ -z $current ]] || summary+=("$(printf "%-12s %s" "$current" interrupted)"); exit 143' TERM INT HUP

mount_in() { # mount_in TARGET MOUNT-ARGS...
  local target=$root$1
  shift
  mount "$@" "$target"
  mounted+=("$target")
}
# What a booted machine has and a root lacks: processes, devices (with
# terminals and shared memory), sysfs, and a /tmp of its own for the X servers.
mount_all() {
  mount_in /proc -t proc proc
  mount_in /sys --rbind /sys
  mount_in /dev --rbind /dev
  mount_in /dev/shm -t tmpfs -o mode=1777,nosuid,nodev shm
  mount_in /tmp -t tmpfs -o mode=1777,nosuid,nodev tmp
}

# in_root COMMAND: a shell in the root with a clean environment, in the clone
# (with in_root_exec=exec, in place of the calling shell).
root_term=dumb
in_root() {
  ${in_root_exec:-} chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TERM="$root_term" /bin/bash -c "cd /root/kelvara && $1"
}

if ((shell)); then
  [[ -d $root/root/kelvara ]] || { echo "fresh-check: no kept root in $root" >&2; exit 2; }
  exec 9>"$dir/lock"
  flock -n 9 || { echo "fresh-check: a check of $release is using $dir" >&2; exit 2; }
  mount_all
  root_term=${TERM:-dumb}
  say "a shell in $root; the mounts go when it ends"
  in_root 'exec bash -i'
  exit  # with the shell's status; the way out unmounts, and no check follows
fi

# --- The tools, the mirror, the commit -----------------------------------------------

if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  apt-get -o DPkg::Lock::Timeout=600 update -q >&2
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends \
    debootstrap >&2
fi
[[ -e /usr/share/debootstrap/scripts/$release ]] ||
  { echo "fresh-check: this debootstrap does not know $release" >&2; exit 2; }

# The first Debian archive in apt's sources (deb822 or one-line); the
# security archive holds no releases of its own.
host_mirror() {
  {
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/ && $i !~ /=/) { print $i; break } }'
  } | grep -v -e '-security' -e '^#' | grep -m1 -E '^(https?|file)://.*/debian/?$' || true
}
host_security() {
  {
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk 'tolower($1) == "uris:" { for (i = 2; i <= NF; i++) print $i }'
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk '$1 == "deb" { print $2 }'
  } | grep -m1 -E '^(https?|file)://.*/debian-security/?$' || true
}
mirror=${mirror:-$(host_mirror)}
[[ -n $mirror ]] || { echo "fresh-check: no Debian mirror in apt's sources; pass --mirror URL" >&2; exit 2; }
mirror=${mirror%/}
security=$(host_security)
security=${security%/}

commit=$(git -C "$src" rev-parse HEAD)
if [[ -n $(git -C "$src" status --porcelain --untracked-files=no) ]]; then
  say "note: $src has uncommitted changes; checking the committed $commit"
fi

# --- A fresh root --------------------------------------------------------------------

mkdir -p "$dir"
exec 9>"$dir/lock"
flock -n 9 || { echo "fresh-check: another check of $release is using $dir" >&2; exit 2; }
if [[ -n $(mounts_under "$root") ]]; then
  echo "fresh-check: something is mounted under $root; not removing it" >&2
  exit 2
fi
rm -rf --one-file-system "$root" "$logs"
mkdir -p "$logs"
say "commit $commit, mirror $mirror, root $root"

# step NAME COMMAND...: runs a step with its output in logs/NAME.log, and
# records how it ended and its time (in step_seconds too).
step() {
  local name=$1 t=$SECONDS status=0
  shift
  say "$name ..."
  current=$name
  # In the background, so that an interrupt ends the wait at once.
  "$@" >"$logs/$name.log" 2>&1 </dev/null &
  wait $! || status=$?
  current=''
  step_seconds=$((SECONDS - t))
  summary+=("$(printf '%-12s %-7s %7s   %s' "$name" "$([[ $status == 0 ]] && echo ok || echo "exit $status")" \
    "$(elapsed "$step_seconds")" "$logs/$name.log")")
  if ((status)); then
    say "$name failed (exit $status); its last lines:"
    tail -n 40 "$logs/$name.log" | sed 's/^/  | /'
  fi
  return $status
}

step debootstrap debootstrap --variant=minbase "$release" "$root" "$mirror"

# What a fresh installation has besides: the release's updates and security
# archives, name resolution, and no services started by package scripts
# (a root has no init of its own to stop them again).
{
  echo "deb $mirror $release main"
  echo "deb $mirror $release-updates main"
  [[ -z $security ]] || echo "deb $security $release-security main"
} >"$root/etc/apt/sources.list"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

step clone sh -c 'git clone -q --no-local --no-checkout "$1" "$2" && git -C "$2" checkout -q --detach "$3" &&
  git -C "$2" log -1 --format="%H %s"' sh "$src" "$root/root/kelvara" "$commit"

mount_all

# --- The README's commands ------------------------------------------------------------

# fetched LOG: what apt downloaded in a step, from its "Fetched N kB in" lines.
fetched() {
  awk '$1 == "Fetched" { f = $3 == "GB" ? 1e3 : $3 == "MB" ? 1 : $3 == "kB" ? 1e-3 : 1e-6; mb += $2 * f }
    END { printf "%.0f MB", mb }' "$1"
}

expected=$logs/expected.out
for x in 1 2 3; do printf '( 1.%d0000000000000E+0000, 0.00000000000000E+0000)\r\n' "$x"; done >"$expected"

# Standard error (the set-up) goes to the step's log, standard output to a
# file of its own; head leaves after 153 bytes, and the program then ends on
# the closed pipe (trailstep with its exit code 32).
run_command() {
  in_root 'scripts/run.sh < /dev/null | head -c 153
    echo "exit codes: scripts/run.sh ${PIPESTATUS[0]}, head ${PIPESTATUS[1]}" >&2' >"$logs/run.out"
  cmp "$expected" "$logs/run.out" && echo "standard output: the program's first three lines, and nothing else"
}
run_ok=0
if step run run_command; then
  run_ok=1
else
  { echo "standard output was:"; od -c "$logs/run.out" | head -20; } | tee -a "$logs/run.log" | sed 's/^/  | /'
fi
figures+=("run: $(fetched "$logs/run.log") downloaded, the first line after $(elapsed "$step_seconds")")

# The pages served from the root, fetched from it: every file of the site,
# the same bytes. The server's standard output must stay empty, its address
# comes on standard error.
web_command() {
  in_root_exec='exec' in_root 'exec scripts/run.sh web' >"$logs/web.out" 2>"$logs/web-server.log" &
  local server=$! url='' status=0
  while [[ -z $url ]] && kill -0 "$server" 2>/dev/null; do
    sleep 1
    url=$(grep -m1 -o 'http://127\.0\.0\.1:[0-9]*/' "$logs/web-server.log") || true
  done
  [[ -n $url ]] || { cat "$logs/web-server.log"; echo "scripts/run.sh web ended before serving"; return 1; }
  echo "served at $url"
  cat >"$root/tmp/fetch-pages.py" <<'EOF'
import os, sys, urllib.request
site = "build-web/site"
names = sorted(os.path.relpath(os.path.join(d, f), site) for d, _, fs in os.walk(site) for f in fs)
for name in names:
    with urllib.request.urlopen(sys.argv[1] + name, timeout=30) as r, open(os.path.join(site, name), "rb") as f:
        assert r.read() == f.read(), name + " is not served as it is in " + site
with open(os.path.join(site, "index.html"), "rb") as f:
    assert b"<canvas" in f.read(), "index.html has no canvas"
print("every file of the site served as it is:", " ".join(names))
EOF
  in_root "python3 /tmp/fetch-pages.py $url" || status=$?
  kill -TERM "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  cat "$logs/web-server.log"
  [[ ! -s $logs/web.out ]] || { echo "standard output was not empty:"; head -c 400 "$logs/web.out"; status=1; }
  return $status
}
web_ok=0
step web web_command && web_ok=1
figures+=("web: $(fetched "$logs/web.log") more downloaded, served after $(elapsed "$step_seconds")")

test_ok=0
step test in_root 'scripts/test.sh' && test_ok=1

soak_ok=1
if ((soak)); then
  soak_ok=0
  step soak in_root 'ctest --test-dir build -L soak -V' && soak_ok=1
fi

os=$(. "$root/etc/os-release" && echo "$PRETTY_NAME") || os=$release
summary=("$os, commit ${commit:0:12}" "${summary[@]}")
((run_ok && web_ok && test_ok && soak_ok)) && verdict=PASS
exit 0
