#!/usr/bin/env bash
# Builds Kelvora for release (build/release) and makes the Debian package
# build/packages/kelvora_<version>_<arch>.deb with CPack; the package's
# dependencies come from the binaries (dpkg-shlibdeps). The version is the
# project's, as `kelvora --version` prints it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

BUILD=build/release
OUT=build/packages
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DKELVORA_BUILD_TESTS=OFF -DKELVORA_BUILD_BENCH=OFF -DKELVORA_RESOURCES_FROM_SOURCE=OFF \
  -DKELVORA_WERROR="${KELVORA_WERROR:-OFF}" "${launcher[@]}"
cmake --build "$BUILD" -j2

version="$("$BUILD/kelvora" --version | awk '{print $2}')"
arch="$(dpkg --print-architecture)"
deb="kelvora_${version}_${arch}.deb"
for f in "$BUILD"/packaging/icons/16x16/kelvora.png "$BUILD"/packaging/man/kelvora.1.gz; do
  [ -f "$f" ] || { echo "package: $f was not made (is librsvg2-bin installed?)" >&2; exit 1; }
done

rm -rf "$BUILD/cpack"
(cd "$BUILD" && cpack -G DEB -B "$PWD/cpack")
[ -f "$BUILD/cpack/$deb" ] || { echo "package: CPack made no $deb" >&2; ls "$BUILD/cpack" >&2; exit 1; }
mkdir -p "$OUT"
rm -f "$OUT"/kelvora_*.deb
cp "$BUILD/cpack/$deb" "$OUT/$deb"
echo "package: $OUT/$deb"
