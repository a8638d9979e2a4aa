# shellcheck shell=bash
# Builds what the Windows build links and ships, from Debian's source packages, once:
# Qt for Windows, OpenSSL's libcrypto, zstd's libzstd and 7-Zip's console 7za.exe. Sourced by ./run.
#
# Each lands in its own folder of the cache, named after its source version and a hash of its
# recipe, so a build is reused until either changes; a half-finished build is never taken for a
# finished one (the ".complete" mark is written last).

# The source packages built, each at an exact version with the SHA-256 of its .dsc, which in turn
# names the checksums of the package's other files. Nothing changes until a pin does: a security
# release in the archive does not start a rebuild of its own. Moving a pin rebuilds that part once
# (Qt: about 25 minutes on 2 idle cores, 40 or more on a busy machine). qt6-base must be the
# version the host's qt6-base-dev comes from, since Qt for Windows is built with the host's moc,
# rcc and uic.
windows_pins=(
    # package  version                            SHA-256 of package_version.dsc
    "qt6-base  6.4.2+dfsg-10                      1b4b5c8610a553d4211fa81e268b1a3b0a6339ae5444fdb7e60d7616da651970"
    "openssl   3.0.20-1~deb12u2                   a614474a2773c23b10c0d65f4eccbcf93fdac4749afb7c26d76e1b0340154d3d"
    "libzstd   1.5.4+dfsg2-5                      8f602f92b575aa8b5e979196fb6ee82d78f233521dc9636526d3ecba1f63c1b1"
    "7zip      22.01+really26.02+dfsg-0+deb12u1   9a47e2fc3baaf658772ac6a879e794eaf5129685cf60494d74559ff990b21872"
)

windows_root=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
windows_cache="${UPDATER_WINDOWS_CACHE:-$HOME/.cache/mod-updater/windows}"
windows_jobs=$(nproc)

windows_toolchain="$windows_root/mingw-toolchain.cmake"

qt_options=(
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_QMAKE_TARGET_MKSPEC=win32-g++
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
    # Only what the updater, its tests and its platform plugins need.
    -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF
    # Nothing runs work through Qt Concurrent.
    -DFEATURE_concurrent=OFF
    # Nothing loads a JPEG, GIF or ICO file: the window's icon is a Windows resource, and PNG, which
    # the styles' own images use, is built into Qt6Gui.
    -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF
    # No TUIO touch input, local sockets, DNS record lookups or download cache on disk.
    -DFEATURE_tuiotouch=OFF -DFEATURE_localserver=OFF -DFEATURE_dnslookup=OFF -DFEATURE_networkdiskcache=OFF
    # No Markdown or ODF text, animated images, or Jalali, Hijri and Islamic calendars.
    -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF -DFEATURE_textodfwriter=OFF
    -DFEATURE_movie=OFF -DFEATURE_jalalicalendar=OFF -DFEATURE_hijricalendar=OFF -DFEATURE_islamiccivilcalendar=OFF
    # Widgets the window never shows: it is push buttons, a read-only text box, layouts and a message box.
    -DFEATURE_graphicsview=OFF -DFEATURE_calendarwidget=OFF -DFEATURE_datetimeedit=OFF -DFEATURE_dial=OFF
    -DFEATURE_lcdnumber=OFF -DFEATURE_mdiarea=OFF -DFEATURE_dockwidget=OFF -DFEATURE_toolbox=OFF
    -DFEATURE_splashscreen=OFF -DFEATURE_keysequenceedit=OFF -DFEATURE_commandlinkbutton=OFF
    -DFEATURE_fontcombobox=OFF -DFEATURE_textbrowser=OFF -DFEATURE_scroller=OFF -DFEATURE_systemtrayicon=OFF
    -DFEATURE_undoview=OFF -DFEATURE_columnview=OFF -DFEATURE_listwidget=OFF -DFEATURE_treewidget=OFF
    -DFEATURE_tablewidget=OFF -DFEATURE_datawidgetmapper=OFF
    # Dialogs other than the message box; the file dialog takes its file system model with it. The
    # input dialog stays: the Windows Vista style includes its header whatever the features say.
    -DFEATURE_wizard=OFF -DFEATURE_fontdialog=OFF -DFEATURE_colordialog=OFF
    -DFEATURE_progressdialog=OFF -DFEATURE_errormessage=OFF
    -DFEATURE_filedialog=OFF -DFEATURE_fscompleter=OFF -DFEATURE_filesystemmodel=OFF
    # Debian's source leaves out the Wintab header tablet events need.
    -DFEATURE_tabletevent=OFF
    -DINPUT_opengl=no -DFEATURE_opengl=OFF -DFEATURE_opengl_dynamic=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_direct2d=OFF
    # The DirectWrite 3 font database does not link with MinGW-w64 here; the plain DirectWrite one serves.
    -DFEATURE_directwrite3=OFF
    # TLS through Windows' own Schannel, so no OpenSSL DLLs ship with the program.
    -DFEATURE_openssl=OFF -DFEATURE_schannel=ON
    -DFEATURE_icu=OFF -DFEATURE_glib=OFF -DFEATURE_fontconfig=OFF -DFEATURE_zstd=OFF -DFEATURE_brotli=OFF
    -DFEATURE_pkg_config=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF
    -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
)
openssl_options=(mingw64 no-shared no-tests --cross-compile-prefix=x86_64-w64-mingw32-)
# A static library without its programs; the delta code compresses on one thread.
zstd_options=(-DCMAKE_BUILD_TYPE=Release -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_PROGRAMS=OFF
    -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF -DZSTD_LEGACY_SUPPORT=OFF)
sevenzip_options=(SystemDrive=C: MSYSTEM=MINGW64 CROSS_COMPILE=x86_64-w64-mingw32- RC=x86_64-w64-mingw32-windres)

# windows_pin PACKAGE: "VERSION DSC_SHA256" of its pin.
windows_pin() {
    local line package version dsc
    for line in "${windows_pins[@]}"; do
        read -r package version dsc <<<"$line"
        [ "$package" = "$1" ] && echo "$version $dsc" && return 0
    done
    echo "windows/prerequisites.sh pins no version of $1 (windows_pins)." >&2
    return 1
}

# windows_bump_hint PACKAGE: how to move a pin, with the versions the archive lists now.
windows_bump_hint() {
    local listed
    listed=$(apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -rV | paste -sd ' ' -)
    echo "Update the $1 pin in windows/prerequisites.sh (windows_pins): the archive lists ${listed:-no version of it};" \
        "for a version V, apt-get source --print-uris $1=V shows the SHA-256 of its .dsc." >&2
}

# windows_fetch_source PACKAGE VERSION DSC_SHA256: downloads that source package into the cache once
# and checks it against the pin: the .dsc by its SHA-256, the other files by the checksums the .dsc
# gives. Fails, saying which pin to update, when the archive no longer serves it.
windows_fetch_source() {
    local package=$1 version=$2 dsc=$3 folder uris listed
    folder=$(windows_source_folder "$package" "$version")
    if [ ! -f "$folder/.complete" ]; then
        # What the archive lists, from apt's own signed index, before downloading anything. Lists
        # older than the pin are refreshed once.
        if ! uris=$(apt-get source --print-uris -qq "$package=$version" 2>/dev/null) && [ "$(id -u)" -eq 0 ]; then
            apt-get update -qq
            uris=$(apt-get source --print-uris -qq "$package=$version" 2>/dev/null) || uris=
        fi
        if [ -z "$uris" ]; then
            echo "Debian's archive no longer lists $package $version, which the Windows build pins." >&2
            windows_bump_hint "$package"
            return 1
        fi
        listed=$(sed -n "s/^'[^']*' ${package}_[^ ]*\.dsc [0-9]* SHA256:\([0-9a-f]*\)\$/\1/p" <<<"$uris")
        if [ "$listed" != "$dsc" ]; then
            echo "The archive's .dsc of $package $version has SHA-256 ${listed:-(none given)}, but its pin in" \
                "windows/prerequisites.sh says $dsc: refused. Check the pin against apt-get source --print-uris $package=$version." >&2
            return 1
        fi
        rm -rf "$folder"
        mkdir -p "$folder"
        if ! (cd "$folder" && apt-get source --download-only -qq -o APT::Sandbox::User=root "$package=$version" >/dev/null 2>&1); then
            rm -rf "$folder"
            # Mirrors can list a security release whose sources they do not serve (yet, or any more).
            echo "Debian's archive lists $package $version, which the Windows build pins, but does not serve it" \
                "(or the network failed)." >&2
            windows_bump_hint "$package"
            return 1
        fi
        if ! { windows_check_source "$package" "$version" "$dsc" && windows_check_files "$folder" "$package" "$version"; }; then
            rm -rf "$folder"
            return 1
        fi
        touch "$folder/.complete"
    fi
    # Every time: a cached download must match the pin as it stands.
    windows_check_source "$package" "$version" "$dsc"
}

# windows_check_source PACKAGE VERSION DSC_SHA256: the downloaded .dsc is the pinned one.
windows_check_source() {
    local file actual
    file="$(windows_source_folder "$1" "$2")/${1}_${2#*:}.dsc"
    actual=$(sha256sum "$file" 2>/dev/null | cut -d' ' -f1)
    if [ "$actual" != "$3" ]; then
        echo "$file has SHA-256 ${actual:-(missing)}, but the $1 pin in windows/prerequisites.sh says $3: refused." >&2
        return 1
    fi
}

# windows_check_files FOLDER PACKAGE VERSION: the files beside the .dsc have the checksums it lists.
windows_check_files() {
    local sums
    sums=$(awk '/^Checksums-Sha256:/ { listing = 1; next } listing && /^ / { print $1 "  " $3; next } { listing = 0 }' \
        "$1/${2}_${3#*:}.dsc")
    if [ -z "$sums" ] || ! (cd "$1" && sha256sum --check --quiet --strict <<<"$sums" >&2); then
        echo "The files of $2 $3 do not match the checksums its .dsc lists: refused." >&2
        return 1
    fi
}

windows_source_folder() {
    echo "$windows_cache/sources/$1-${2//[^A-Za-z0-9.+-]/_}"
}

# windows_check_host_qt: the qt6-base pin is the version the host's qt6-base-dev comes from, whose
# moc, rcc and uic build Qt for Windows and the updater.
windows_check_host_qt() {
    local pinned host
    pinned=$(windows_pin qt6-base | cut -d' ' -f1)
    host=$(dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null) || host=
    if [ "$host" != "$pinned" ]; then
        echo "Qt for Windows is pinned to qt6-base $pinned, but the host's qt6-base-dev comes from qt6-base" \
            "${host:-(not installed)}; the two must match, as the host's Qt tools build for Windows." >&2
        [ -n "$host" ] && echo "Move the qt6-base pin in windows/prerequisites.sh (windows_pins) to $host, with the" \
            "SHA-256 of its .dsc (apt-get source --print-uris qt6-base=$host); Qt for Windows is then rebuilt once." >&2
        return 1
    fi
}

# The source version to build: the pinned one, its sources in the cache afterwards.
windows_source_version() {
    local package=$1 pin version dsc
    pin=$(windows_pin "$package") || return 1
    read -r version dsc <<<"$pin"
    if [ "$package" = qt6-base ]; then
        windows_check_host_qt || return 1
    fi
    windows_fetch_source "$package" "$version" "$dsc" || return 1
    echo "$version"
}

# Makes sure apt knows Debian's source packages (a fresh machine lists binary ones only), for the
# release this machine runs.
windows_enable_sources() {
    # Read whole: grep -q would stop apt-cache early, and pipefail would count that as a failure.
    if [ -n "$(apt-cache showsrc zlib 2>/dev/null | sed -n 's/^Version: //p')" ]; then
        return 0
    fi
    local list=/etc/apt/sources.list.d/debian-sources.sources codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    if [ -z "$codename" ]; then
        echo "/etc/os-release names no VERSION_CODENAME, so the Debian release to take sources from is unknown." >&2
        return 1
    fi
    echo "Adding Debian's source packages for $codename to apt ($list)"
    cat >"$list" <<SOURCES
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
    apt-get update -qq
}

# windows_unpack PACKAGE VERSION FOLDER: the upstream source of PACKAGE (fetched already) in FOLDER/source.
windows_unpack() {
    local package=$1 version=$2 folder=$3 tarball
    tarball=$(ls "$(windows_source_folder "$package" "$version")/${package}"_*.orig.tar.* | grep -v '\.asc$' | head -1)
    mkdir -p "$folder/source"
    tar -xf "$tarball" -C "$folder/source" --strip-components=1
}

# windows_prefix NAME PACKAGE BUILDER RECIPE...: the cache folder for this version and recipe
# (the options, the builder's own steps and the toolchain).
windows_prefix() {
    local name=$1 package=$2 builder=$3
    shift 3
    local version key
    version=$(windows_source_version "$package") || return 1
    key=$( (printf '%s\n' "$version" "$@"; declare -f "$builder"; cat "$windows_toolchain") | sha256sum | cut -c1-12)
    echo "$windows_cache/$name-${version//[^A-Za-z0-9.+-]/_}-$key"
}

windows_build_qt() {
    local prefix=$1 work=$2 version
    version=$(windows_source_version qt6-base)
    windows_unpack qt6-base "$version" "$work"
    # Debian's security fixes for this release; its packaging patches concern Linux only.
    tar -xf "$(windows_source_folder qt6-base "$version")"/qt6-base_*.debian.tar.* -C "$work"
    local patch
    for patch in $(grep -E '^cve-' "$work/debian/patches/series"); do
        patch -d "$work/source" -p1 -s <"$work/debian/patches/$patch"
    done
    cmake -S "$work/source" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$windows_toolchain" \
        -DCMAKE_INSTALL_PREFIX="$prefix" "${qt_options[@]}" >"$work/configure.log" 2>&1
    cmake --build "$work/build" -j "$windows_jobs" >"$work/build.log" 2>&1
    cmake --install "$work/build" >/dev/null
    # Qt's own licences and those of the libraries it bundles (FreeType, HarfBuzz, PCRE2, libpng...).
    mkdir -p "$prefix/licenses"
    cp -r "$work/source/LICENSES" "$prefix/licenses/Qt"
}

windows_build_openssl() {
    local prefix=$1 work=$2 version
    version=$(windows_source_version openssl)
    windows_unpack openssl "$version" "$work"
    (cd "$work/source" &&
        ./Configure "${openssl_options[@]}" --prefix="$prefix" --libdir=lib >"$work/configure.log" 2>&1 &&
        make -j "$windows_jobs" build_libs >"$work/build.log" 2>&1 &&
        make install_dev >/dev/null)
    mkdir -p "$prefix/licenses"
    cp "$work/source/LICENSE.txt" "$prefix/licenses/"
}

windows_build_zstd() {
    local prefix=$1 work=$2 version
    version=$(windows_source_version libzstd)
    windows_unpack libzstd "$version" "$work"
    cmake -S "$work/source/build/cmake" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$windows_toolchain" \
        -DCMAKE_INSTALL_PREFIX="$prefix" "${zstd_options[@]}" >"$work/configure.log" 2>&1
    cmake --build "$work/build" -j "$windows_jobs" >"$work/build.log" 2>&1
    cmake --install "$work/build" >/dev/null
    mkdir -p "$prefix/licenses"
    cp "$work/source/LICENSE" "$prefix/licenses/"
}

windows_build_7za() {
    local prefix=$1 work=$2 version
    version=$(windows_source_version 7zip)
    windows_unpack 7zip "$version" "$work"
    (cd "$work/source/CPP/7zip/Bundles/Alone" &&
        make -j "$windows_jobs" -f ../../cmpl_gcc.mak "${sevenzip_options[@]}" >"$work/build.log" 2>&1)
    mkdir -p "$prefix/licenses"
    find "$work/source/CPP/7zip/Bundles/Alone" -name 7za.exe -exec cp {} "$prefix/" \;
    cp "$work/source/DOC/License.txt" "$prefix/licenses/7-Zip-License.txt"
    [ -f "$prefix/7za.exe" ]
}

# windows_prerequisite NAME PACKAGE BUILDER RECIPE...: builds NAME unless its cache folder is complete;
# sets windows_result to that folder. A failed build stops the run (./run runs under set -e) and
# leaves its logs.
windows_prerequisite() {
    local name=$1 package=$2 builder=$3
    shift 3
    local prefix
    prefix=$(windows_prefix "$name" "$package" "$builder" "$@")
    if [ ! -f "$prefix/.complete" ]; then
        local work="$windows_cache/work-$name"
        rm -rf "$prefix" "$work"
        echo "Building $name for Windows from Debian's $package source (once; cached in $prefix; logs in $work) ..."
        local started=$SECONDS
        "$builder" "$prefix" "$work"
        touch "$prefix/.complete"
        rm -rf "$work"
        echo "Built $name in $((SECONDS - started)) s."
    fi
    windows_result=$prefix
}

# Sets windows_qt, windows_openssl, windows_zstd and windows_7za to the finished prerequisites.
# shellcheck disable=SC2034 # ./run reads them
windows_prerequisites() {
    windows_enable_sources
    # Before anything is built: a mismatch would otherwise surface only at Qt, the last part.
    windows_check_host_qt
    mkdir -p "$windows_cache"
    windows_prerequisite 7za 7zip windows_build_7za "${sevenzip_options[@]}"
    windows_7za=$windows_result
    windows_prerequisite openssl openssl windows_build_openssl "${openssl_options[@]}"
    windows_openssl=$windows_result
    windows_prerequisite zstd libzstd windows_build_zstd "${zstd_options[@]}"
    windows_zstd=$windows_result
    windows_prerequisite qt qt6-base windows_build_qt "${qt_options[@]}"
    windows_qt=$windows_result
}
