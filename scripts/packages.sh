# Sourced by run.sh and test.sh: installs the Debian packages the build needs, only those missing.
kestrava_ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing: ${missing[*]}"
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -q
  "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Checks that files a script takes from a package at run time are there; a missing one fails with one
# line that names the package bringing it (installs leave recommended packages out, so a file that a
# package only recommends is easily missing):
#   kestrava_require_files PACKAGE FILE...
kestrava_require_files() {
  local package="$1" file
  shift
  for file in "$@"; do
    if [ ! -e "$file" ]; then
      echo "$(basename "$0"): $file is missing: it comes with Debian's package $package (scripts/packages.sh)" >&2
      return 1
    fi
  done
}

# xxHash's header (libxxhash-dev): the digests of the undo's journal.
# libblkid (libblkid-dev): a volume's own id (a card's serial, a UUID), by which an undo finds a folder
# whose card was put back at another mount point.
KESTRAVA_BUILD_PACKAGES=(cmake ninja-build g++ tzdata qt6-base-dev libxxhash-dev libblkid-dev)
# The window at run time: the X11 (also under XWayland) and offscreen platform plugins, the SVG icon
# engine, and the IPA fonts that stand in for the Japanese faces the window was designed with.
KESTRAVA_WINDOW_PACKAGES=(qt6-qpa-plugins libqt6svg6 fonts-ipafont-gothic fonts-ipafont-mincho)
# The benchmark programs are built with the tests (CI builds them, runs none) and by bench/run.sh.
# mkfs.btrfs and mkfs.xfs (btrfs-progs, xfsprogs) make the loop-mounted images on which the tests and the
# bench try a rewrite that shares its original's blocks (the kernel has both file systems).
KESTRAVA_BENCH_PACKAGES=(libbenchmark-dev time btrfs-progs xfsprogs)
KESTRAVA_TEST_PACKAGES=(libgtest-dev libgmock-dev dosfstools fusefat "${KESTRAVA_WINDOW_PACKAGES[@]}"
                        "${KESTRAVA_BENCH_PACKAGES[@]}")
# The Debian package and its test: dpkg-shlibdeps (dpkg-dev, which needs file) finds its dependencies,
# man renders the man page, desktop-file-validate checks the desktop entry, lintian the package.
KESTRAVA_PACKAGE_PACKAGES=(dpkg-dev file man-db desktop-file-utils lintian)
# The layout check of the sources.
KESTRAVA_FORMAT_PACKAGES=(clang-format git)
# The libFuzzer targets (scripts/fuzz.sh): clang with its fuzzer and sanitizer run-times.
KESTRAVA_FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The card lab (cardlab/lab.sh): a small Linux under QEMU with the real FAT, exFAT and ext4 drivers, the
# tools that make and check card images, and jhead, the peer its bench runs beside the program; the lab
# builds the bench's floor programs too.
KESTRAVA_CARD_PACKAGES=(qemu-system-x86 busybox-static kmod cpio dosfstools mtools exfatprogs e2fsprogs jhead
                        "${KESTRAVA_BUILD_PACKAGES[@]}" "${KESTRAVA_BENCH_PACKAGES[@]}")
# The Windows build (the windows preset, scripts/test.sh windows): mingw-w64 with posix threads, GoogleTest's
# sources to build it with that compiler, 64-bit Wine to run the tests (Wine takes the tests' time zones
# from tzdata), and NSIS's makensis for the installer. The window's tests need a display (Xvfb) and the
# IPA fonts for its Japanese faces, and Wine's own Marlett and Tahoma faces (fonts-wine, which wine only
# recommends) copied into the prefix; xdotool, xwd (x11-apps) and ImageMagick drive and grab the window by
# hand (docs/window-windows.png).
KESTRAVA_WINDOWS_PACKAGES=(cmake ninja-build tzdata g++-mingw-w64-x86-64-posix googletest libxxhash-dev wine wine64 nsis xvfb
                           fonts-ipafont-gothic fonts-ipafont-mincho fonts-wine xdotool x11-apps imagemagick)
