#!/usr/bin/env bash
# Installs, with apt-get, every Debian package that the build and the tests need.
# Quiet and quick when everything is already present.
# --dev also installs clang with its sanitizer and libFuzzer runtimes, for the
# clang, sanitizer (scripts/sanitize.sh) and fuzzing builds.
set -euo pipefail

packages=(
  cmake ninja-build g++ make pkg-config
  libgtest-dev libgmock-dev
  libssl-dev openssl libmd-dev
  libsqlite3-dev sqlite3
  libtinyxml-dev
  llvm-14-dev libncurses-dev zlib1g-dev libuchardet-dev
  libboost-thread-dev libboost-locale-dev
  libbenchmark-dev libvectorscan-dev
  libmagic-dev libmagic-mgc libexttextcat-dev file zip
  libjsoncpp-dev rapidjson-dev
  socat python3 iproute2
  libcurl4-openssl-dev tinyproxy libxml2-utils unzip jq
  python3-pyftpdlib python3-openssl python3-cryptography python3-stdnum python3-phonenumbers icu-devtools
  libcups2-dev cups-daemon cups-client cups-ipp-utils
  libpcre3-dev pcregrep
  libzip-dev python3-docx python3-openpyxl
  libarchive-dev libarchive-tools unrar-free
  libqpdf-dev qpdf libpoppler-cpp-dev poppler-utils python3-reportlab
  catdoc python3-olefile python3-xlrd python3-xlwt libreoffice-writer-nogui libreoffice-calc-nogui
  libvisio-dev librevenge-dev libvisio-tools
  mpack
  libtesseract-dev libleptonica-dev tesseract-ocr-eng tesseract-ocr python3-pil fonts-dejavu-core
)

for argument in "$@"; do
  case "$argument" in
    # clang only recommends its runtimes, and recommendations are not installed.
    --dev) packages+=(clang libclang-rt-14-dev) ;;
    *)
      echo "usage: $0 [--dev]" >&2
      exit 2
      ;;
  esac
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
