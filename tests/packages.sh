# Debian packages for the test and benchmark scripts (sourced by tests/run
# and bench/run*).  Packages are installed with apt-get when running as root
# or with password-less sudo.  Libraries of another architecture are not
# installed into the machine but unpacked into a private tree
# (ryn_fetch_target_libs), so that the machine's libc6 version never has to
# match another architecture's; the one package named as name:arch, Wine's
# 32-bit loader, has no other way in, and adds its architecture to dpkg.

# Prints the given packages that are not installed, one a line.  Without
# dpkg (not Debian) nothing can be checked, and nothing is printed.
ryn_missing_packages() {
  command -v dpkg-query >/dev/null 2>&1 || return 0
  local p
  for p in $(printf '%s\n' "$@" | sort -u); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

# Sets ryn_sudo to what runs a command as root: nothing as root, sudo where
# it needs no password; fails when neither is there.
ryn_find_sudo() {
  ryn_sudo=()
  [ "$(id -u)" -ne 0 ] || return 0
  command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null || return 1
  ryn_sudo=(sudo)
}

# Prints the lines of apt's output (standard input) that match PATTERN, at
# most N of them, joined into one line.
ryn_apt_errors() {
  grep -E "$1" | head -n "$2" | tr -s ' \n' ' ' | sed 's/ $//'
}

ryn_apt_updated=no
# Runs apt-get update once per run of the calling script.  apt-get update
# fails at once when another apt holds the lists' lock (it does not wait as
# install does), so that failure is retried: every RYN_APT_LOCK_SLEEP
# seconds (10), RYN_APT_LOCK_TRIES times at most (60).  Any other failure
# is final; apt's output goes to standard error.
ryn_apt_update() {
  [ "$ryn_apt_updated" = no ] || return 0
  local out tries=1
  until out=$("${ryn_sudo[@]}" apt-get update -qq 2>&1); do
    if ! grep -q "Could not get lock" <<<"$out" || [ "$tries" -ge "${RYN_APT_LOCK_TRIES:-60}" ]; then
      printf '%s\n' "$out" >&2
      return 1
    fi
    tries=$((tries + 1))
    sleep "${RYN_APT_LOCK_SLEEP:-10}"
  done
  [ -z "$out" ] || printf '%s\n' "$out"
  ryn_apt_updated=yes
}

# Installs the given packages that are missing.  Returns 0 when all are
# installed, 2 when some are missing and this user cannot install them
# (they are named), and 1 when apt-get failed: then the packages apt cannot
# install are named, each with apt's own error (also kept in
# ryn_install_error, for a summary).
ryn_install_packages() {
  ryn_install_error=
  local missing
  mapfile -t missing < <(ryn_missing_packages "$@")
  [ ${#missing[@]} -gt 0 ] || return 0

  if ! ryn_find_sudo; then
    echo "ryn: missing packages: ${missing[*]}" >&2
    echo "ryn: install them as root, or with sudo: apt-get install --no-install-recommends ${missing[*]}" >&2
    return 2
  fi
  if ! command -v apt-get >/dev/null 2>&1; then
    echo "ryn: missing packages: ${missing[*]}, and no apt-get to install them with" >&2
    return 2
  fi

  # A package named as name:arch needs its architecture in dpkg.
  local p arch
  for p in "${missing[@]}"; do
    case "$p" in *:*) arch=${p##*:} ;; *) continue ;; esac
    dpkg --print-foreign-architectures | grep -qx "$arch" && continue
    echo "ryn: adding the $arch architecture to dpkg, for $p"
    if ! "${ryn_sudo[@]}" dpkg --add-architecture "$arch"; then
      ryn_install_error="dpkg --add-architecture $arch failed"
      return 1
    fi
    ryn_apt_updated=no
  done

  echo "ryn: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  local log
  log=$(mktemp)
  if ! ryn_apt_update >"$log" 2>&1; then
    cat "$log" >&2
    ryn_install_error="apt-get update failed: $(ryn_apt_errors '^(E|W):' 2 <"$log")"
    rm -f "$log"
    echo "ryn: $ryn_install_error" >&2
    return 1
  fi
  # Another apt or dpkg (a second test run, the machine's own updates) may
  # hold dpkg's lock for a while: wait for it rather than fail.
  if "${ryn_sudo[@]}" apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 \
       "${missing[@]}" >"$log" 2>&1; then
    rm -f "$log"
    return 0
  fi
  cat "$log" >&2
  local apt_error
  apt_error=$(ryn_apt_errors '^E:' 2 <"$log")
  rm -f "$log"
  # Which packages cannot be installed, each asked on its own (apt's
  # simulation needs no root); when each installs alone, it is the set that
  # conflicts.
  local err culprits=0
  for p in "${missing[@]}"; do
    if ! err=$(apt-get install -s -qq --no-install-recommends "$p" 2>&1 >/dev/null); then
      err="$p: $(printf '%s\n' "$err" | ryn_apt_errors '^E:|Depends:|Conflicts:|Breaks:' 3)"
      ryn_install_error+="${ryn_install_error:+; }$err"
      culprits=$((culprits + 1))
    fi
  done
  # None fails alone: apt's own error says why (a held dpkg lock, a
  # conflict between the packages, a full disk).
  [ "$culprits" -gt 0 ] || ryn_install_error="${missing[*]}: ${apt_error:-apt-get install failed}"
  echo "ryn: cannot install $ryn_install_error" >&2
  return 1
}

# For scripts that need every package: installs them or stops the script.
ryn_ensure_packages() {
  ryn_install_packages "$@" || exit 2
}

# Unpacks MPFR and GMP for the Debian architecture ARCH (i386, arm64, ...)
# into DIR, as the tree DIR/usr/{include,lib/<multiarch>} that the cross
# toolchain files search.  The packages are fetched with a private apt state
# of their own (the machine's package sources, another architecture's lists)
# and unpacked with dpkg-deb: nothing is installed, and no root is needed.
# A DIR that holds a complete tree is kept as it is.
ryn_fetch_target_libs() {
  ryn_install_error=
  local arch=$1 dir=$2
  local packages=(libmpfr-dev libmpfr6 libgmp-dev libgmp10)
  [ -f "$dir/.complete" ] && return 0
  if ! command -v apt-get >/dev/null 2>&1 || ! command -v dpkg-deb >/dev/null 2>&1; then
    ryn_install_error="no apt-get and dpkg-deb to fetch MPFR for $arch with"
    echo "ryn: $ryn_install_error" >&2
    return 1
  fi
  rm -rf "$dir"
  mkdir -p "$dir" && dir=$(cd "$dir" && pwd)  # apt takes its folders relative to Dir::State
  local apt="$dir/.apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/debs"
  : >"$apt/status"
  local opts=(-o "Dir::State=$apt" -o "Dir::State::Lists=$apt/lists" -o "Dir::State::status=$apt/status"
              -o "Dir::Cache=$apt/cache" -o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
              -o APT::Sandbox::User=root -o Debug::NoLocking=true)
  echo "ryn: fetching ${packages[*]} for $arch into $dir"
  if ! apt-get "${opts[@]}" -qq update ||
     ! (cd "$apt/debs" && apt-get "${opts[@]}" -qq download "${packages[@]}"); then
    ryn_install_error="could not fetch ${packages[*]} for $arch from the machine's package sources"
    echo "ryn: $ryn_install_error" >&2
    return 1
  fi
  local deb
  for deb in "$apt"/debs/*.deb; do
    if ! dpkg-deb -x "$deb" "$dir"; then
      ryn_install_error="could not unpack $deb"
      echo "ryn: $ryn_install_error" >&2
      return 1
    fi
    dpkg-deb -f "$deb" Package Version | tr '\n' ' ' >>"$dir/.complete.tmp"
    echo >>"$dir/.complete.tmp"
  done
  rm -rf "$apt" "$dir/usr/share/doc"
  mv "$dir/.complete.tmp" "$dir/.complete"
}
