# Installs the Debian packages given as arguments that are missing (sourced by
# tests/run and bench/run).  Uses apt-get when running as root or with
# password-less sudo; otherwise names the packages and exits.
ryn_ensure_packages() {
  local missing=() p
  if command -v dpkg-query >/dev/null 2>&1; then
    for p in $(printf '%s\n' "$@" | sort -u); do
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
  # Packages of another architecture (name:arch) need the architecture added
  # to dpkg, and libc6:<arch> pinned to the host's libc6 version: a Multi-Arch
  # "same" package has one version on every architecture, and the archives'
  # newest libc6 is not the same for all of them (security updates reach some
  # architectures only), so apt would otherwise find no installable set.
  local arches=() pinned=() arch host_libc
  for p in "${missing[@]}"; do
    case "$p" in
      *:*) arch=${p##*:}
           printf '%s\n' "${arches[@]}" | grep -qx "$arch" || arches+=("$arch") ;;
    esac
  done
  if [ ${#arches[@]} -gt 0 ]; then
    host_libc=$(dpkg-query -W -f='${Version}' "libc6:$(dpkg --print-architecture)")
    for arch in "${arches[@]}"; do
      dpkg --print-foreign-architectures | grep -qx "$arch" || "${sudo[@]}" dpkg --add-architecture "$arch"
      pinned+=("libc6:$arch=$host_libc")
    done
    for p in "${missing[@]}"; do
      case "$p" in libc6:*) ;; *) pinned+=("$p") ;; esac
    done
    missing=("${pinned[@]}")
  fi

  echo "ryn: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}
