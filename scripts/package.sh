#!/usr/bin/env bash
# Builds the Debian package $PACKAGE_DIR/vantiro_<version>_<arch>.deb (default build-pkg/)
# with CPack: Debian's hardening flags, stripped binaries, gzip'd manual pages and
# changelog, dependencies from dpkg-shlibdeps. Prints the package's path on stdout;
# everything else goes to stderr.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh >&2
dir=${PACKAGE_DIR:-build-pkg}
# One date for the changelog and the manual pages of one commit, so a rebuild is identical.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git rev-parse --git-dir >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
BUILD_DIR=$dir scripts/build.sh -DVANTIRO_TESTS=OFF -DVANTIRO_DEBIAN_DOCS=ON \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >&2
# As dh_strip does: the compilers' ident strings are no use in the package.
for bin in vantiro pagersim; do objcopy --remove-section=.comment "$dir/$bin"; done
rm -f "$dir"/vantiro_*.deb
(cd "$dir" && cpack -G DEB >&2)
ls "$PWD/$dir"/vantiro_*.deb
