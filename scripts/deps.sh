# Debian packages the project needs; installed only when missing.
# nlohmann-json3-dev and rapidjson-dev are the formats benchmark's references only; nftables and
# vde2 (vde_switch, wirefilter) make the lossy and delayed links of the grid tests across namespaces.
TAVO_PACKAGES="g++ cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev uuid-dev \
libmatio-dev libsuitesparse-dev python3 python3-scipy curl rt-tests libxml2-utils chromium \
nlohmann-json3-dev rapidjson-dev nftables vde2"
# Only the benchmarks' outside references; installed by the benchmarks that run them.
TAVO_BENCH_PACKAGES="wrk nginx-light"

# tavo_install_deps [PACKAGE...]: the given packages, or the project's list when none is given.
tavo_install_deps() {
  local missing=()
  local p
  local wanted="$*"
  [ -n "$wanted" ] || wanted=$TAVO_PACKAGES
  for p in $wanted; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
}
