# Shared by setup.sh and its hooks (sourced, not run).

setup_fail() {
  echo "setup: $*" >&2
  exit 1
}

# require <command> <Debian package>...: stops with one line that names the
# package to install when a command is missing. Arguments come in pairs.
require() {
  while [ $# -ge 2 ]; do
    command -v "$1" >/dev/null 2>&1 ||
      setup_fail "the command '$1' is missing: install the Debian package $2 (apt-get install $2)"
    shift 2
  done
}

# as_root <command...>: runs the command as root, through sudo when needed.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  else
    require sudo sudo
    sudo "$@"
  fi
}

# npm_fetch <work dir> <name@version> <sha512 base64>: downloads the npm
# package's tarball, checks it against the pinned integrity value and leaves
# it unpacked in <work dir>/<name>/package.
npm_fetch() {
  local work=$1 spec=$2 want=$3 name=${2%@*}
  require npm npm openssl openssl base64 coreutils tar tar
  mkdir -p "$work/$name"
  (cd "$work/$name" && npm pack --silent "$spec" >/dev/null)
  local tgz got
  tgz=$(ls "$work/$name"/*.tgz)
  got=$(openssl dgst -sha512 -binary "$tgz" | base64 -w0)
  [ "$got" = "$want" ] || setup_fail "$spec does not match its pinned checksum"
  tar -xzf "$tgz" -C "$work/$name"
}

# The Debian mirror this machine's apt sources use (not the security one).
debian_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN{RS=""} /Suites:[^\n]*bookworm([ \n]|$)/ && !/security/ {
           if (match($0, /URIs:[ \t]*[^ \t\n]+/)) { s=substr($0,RSTART,RLENGTH); sub(/URIs:[ \t]*/,"",s); print s; exit } }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1=="deb" && $0 !~ /security/ { for (i=2;i<=NF;i++) if ($i !~ /^\[/ && $i !~ /\]$/ && $i ~ /:\/\//) { print $i; exit } }' "$f"
  done
}
