#!/usr/bin/env bash
# Builds the Debian package quillmere_VERSION_ARCH.deb from this tree:
#   scripts/package.sh [--out DIR] [--build-dir DIR]
# Without --build-dir it makes a build of its own in build-deb/ with Debian's
# compiler flags (hardening included) and nothing but the programs; with it,
# it packages the programs of that build, which must be configured and may be
# built already (the tests package their own build so). The package goes into
# DIR (default: the top of the tree); its path is all that goes to standard
# output (an absolute path), the build's messages go to standard error.
set -euo pipefail
umask 022

usage() {
  echo "usage: $0 [--out DIR] [--build-dir DIR]" >&2
  exit 2
}

out=
build=
while [ "$#" -gt 0 ]; do
  case $1 in
    --out | --build-dir)
      [ "$#" -ge 2 ] && [ -n "$2" ] || usage
      if [ "$1" = --out ]; then out=$2; else build=$2; fi
      shift 2
      ;;
    -h | --help) usage ;;
    *)
      echo "package: unknown argument: $1" >&2
      usage
      ;;
  esac
done
top=$(cd "$(dirname "$0")/.." && pwd)
absolute() {
  case $1 in
    /*) printf '%s\n' "$1" ;;
    *) printf '%s\n' "$PWD/$1" ;;
  esac
}
out=$(absolute "${out:-$top}")
[ -z "$build" ] || build=$(absolute "$build")
cd "$top"

for tool in dpkg-deb dpkg-shlibdeps dpkg-buildflags; do
  if ! command -v "$tool" >/dev/null; then
    scripts/install-deps.sh >&2
    break
  fi
done

if [ -z "$build" ]; then
  build=$top/build-deb
  [ -f "$build/CMakeCache.txt" ] || scripts/install-deps.sh >&2
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  # Given on every run, so that a build folder made before gets them too.
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DQUILLMERE_BUILD_TESTS=OFF -DQUILLMERE_BUILD_BENCH=OFF -DQUILLMERE_BUILD_FUZZ=OFF >&2
elif [ ! -f "$build/CMakeCache.txt" ]; then
  echo "package: $build is not a configured build folder" >&2
  exit 1
fi
cmake --build "$build" --target quillmere quillmere-fetch quillmere-icons -j"$(nproc)" >&2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
company=$(sed -n 's/^QUILLMERE_COMPANY:STRING=//p' "$build/CMakeCache.txt")
mail=$(sed -n 's/^QUILLMERE_AUTHOR_MAIL:STRING=//p' "$build/CMakeCache.txt")
homepage=$(sed -n 's/^QUILLMERE_HOMEPAGE:STRING=//p' "$build/CMakeCache.txt")
if [ -z "$version" ]; then
  echo "package: no project version in $build/CMakeCache.txt" >&2
  exit 1
fi
# The date of the last commit, so that the same tree gives the same package.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

work=$build/package
root=$work/debian/quillmere
rm -rf "$work"
mkdir -p "$root" "$out"
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log"
# The list for a per-user uninstall is no part of a package: dpkg keeps its own.
rm -f "$root/usr/share/quillmere/installed"
rmdir "$root/usr/share/quillmere"

# As dh_strip does: the symbols go, and so do the notes of the compiler.
modules="usr/lib/quillmere/quillmere-readable.so usr/lib/quillmere/quillmere-secretstore.so"
for program in usr/bin/quillmere usr/bin/quillmere-fetch $modules; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/$program"
done
# A module is opened, never run.
for module in $modules; do
  chmod 0644 "$root/$module"
done
gzip -9n "$root"/usr/share/man/man1/*.1
doc=$root/usr/share/doc/quillmere
mkdir -p "$doc"
install -m 0644 docs/copyright "$doc/copyright"
{
  printf 'quillmere (%s) unstable; urgency=medium\n\n' "$version"
  printf '  * Quillmere %s, packaged from its own tree.\n\n' "$version"
  printf ' -- %s <%s>  %s\n' "$company" "$mail" "$(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -exec chmod 0644 {} +
chmod 0755 "$root/usr/bin/quillmere" "$root/usr/bin/quillmere-fetch"
find "$root" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

# dpkg-shlibdeps reads a debian/control (it needs no more than the names)
# and finds the package's root by its DEBIAN folder.
mkdir -p "$root/DEBIAN"
printf 'Source: quillmere\n\nPackage: quillmere\nArchitecture: any\n' >"$work/debian/control"
depends=$(cd "$work" && dpkg-shlibdeps -O "-e$root/usr/bin/quillmere" "-e$root/usr/bin/quillmere-fetch" \
  "-e$root/usr/lib/quillmere/quillmere-readable.so" "-e$root/usr/lib/quillmere/quillmere-secretstore.so" |
  sed -n 's/^shlibs:Depends=//p')
if [ -z "$depends" ]; then
  echo "package: dpkg-shlibdeps found no libraries" >&2
  exit 1
fi

(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
cat >"$root/DEBIAN/control" <<EOF
Package: quillmere
Version: $version
Architecture: $arch
Maintainer: $company <$mail>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Recommends: xdg-utils
Suggests: gnome-keyring
Section: mail
Priority: optional
Homepage: $homepage
Description: small desktop mail checker for one POP3 mailbox
 Quillmere logs in to one POP3 mailbox (inside TLS whenever the server
 offers it, with a password or an OAuth2 sign-in in the browser), lists the
 sender, subject and date of every message and shows the body of the one
 you pick. It only reads: nothing is deleted on the server and no mail is
 stored on disk.
 .
 It checks when asked or four times an hour, announces new mail with a
 desktop notification, waits in the tray and can start at login. The
 account lives in ~/.config/quillmere/account.dat, its password protected
 with a key kept in the desktop's secret store.
 .
 quillmere-fetch runs the same check from the command line.
EOF
chmod 0644 "$root/DEBIAN/control"

deb=$out/quillmere_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
