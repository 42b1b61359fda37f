# Installs the Debian packages given as arguments that are missing (sourced by
# tests/run and bench/run).  Uses apt-get when running as root or with
# password-less sudo; otherwise names the packages and exits.
ryn_ensure_packages() {
  local missing=() p
  if command -v dpkg-query >/dev/null 2>&1; then
    for p in "$@"; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
  else
    for p in cmake c++ pkg-config; do
      command -v "$p" >/dev/null 2>&1 || missing+=("$p")
    done
  fi
  [ ${#missing[@]} -gt 0 ] || return 0

  local sudo=() can_install=yes
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo=(sudo)
    else
      can_install=no
    fi
  fi
  command -v apt-get >/dev/null 2>&1 || can_install=no
  if [ "$can_install" = no ]; then
    echo "ryn: missing packages: ${missing[*]}" >&2
    echo "Install them (on Debian: apt-get install ${missing[*]}) and run again." >&2
    exit 2
  fi
  echo "ryn: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
     ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
