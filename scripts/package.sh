#!/usr/bin/env bash
# package.sh [cmake options...]: as root on Debian 12 or 13, installs what is
# needed and builds the client's Debian package (Release, installed under
# /usr) in build-package/ (or $PACKAGE_BUILD_DIR); prints the package's path.
# The options reach the build, e.g. -DQUELM_SERVICE_DOMAIN=app.example.com.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=${PACKAGE_BUILD_DIR:-build-package}
# A fresh configuration each time, so that an option of an earlier run does
# not reach this package. Only what the package holds is built: CPack's
# install step would otherwise build every test program first.
cmake --fresh -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DQUELM_BUILD_BENCHMARKS=OFF "$@" \
  -DCMAKE_INSTALL_PREFIX=/usr -DQUELM_BUNDLE_TYPE=deb -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target quelm quelm_page_extension
rm -f "$dir"/quelm_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$PWD/$dir"/quelm_*.deb
