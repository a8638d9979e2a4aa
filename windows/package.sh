# shellcheck shell=bash
# Assembles the Windows folder a mod author ships, from a Windows build and what
# windows/prerequisites.sh built (sourced first: its windows_* paths and source versions). Sourced by ./run.
# shellcheck disable=SC2154 # windows_qt, windows_7za and the others are set by windows/prerequisites.sh

# make_windows_dist BUILD: BUILD/dist, what a mod author ships: the programs, the DLLs and plugins they
# load, 7za.exe and the licences, without debug information; what it held goes to BUILD/symbols.
make_windows_dist() {
    local build=$1 runtime
    local dist="$build/dist" symbols="$build/symbols"
    runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
    rm -rf "$dist" "$symbols"
    mkdir -p "$dist/platforms" "$dist/styles" "$dist/tls" "$dist/translations" "$dist/licenses"
    cp "$build/src/updater.exe" "$build/tools/updater-publish/updater-publish.exe" "$windows_7za/7za.exe" "$dist/"
    cp "$windows_qt"/bin/Qt6{Core,Gui,Widgets,Network}.dll "$dist/"
    cp "$windows_qt/plugins/platforms/qwindows.dll" "$dist/platforms/"
    cp "$windows_qt/plugins/styles/qwindowsvistastyle.dll" "$dist/styles/"
    cp "$windows_qt/plugins/tls/qschannelbackend.dll" "$dist/tls/"
    # Qt's own texts in Russian (a message box's buttons): the updater looks for them in "translations"
    # beside itself, since Qt would look above the mod folder.
    cp /usr/share/qt6/translations/qtbase_ru.qm "$dist/translations/"
    cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$dist/"
    strip_windows_dist "$dist" "$symbols"
    cp -r "$windows_qt"/licenses/* "$windows_7za"/licenses/* "$dist/licenses/"
    cp "$windows_openssl/licenses/LICENSE.txt" "$dist/licenses/OpenSSL-LICENSE.txt"
    cp "$windows_zstd/licenses/LICENSE" "$dist/licenses/zstd-LICENSE.txt"
    cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$dist/licenses/MinGW-w64-runtime-copyright.txt"
    # libstdc++ and libgcc: GPL 3 with the GCC Runtime Library Exception, which this file holds.
    cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$dist/licenses/GCC-runtime-copyright.txt"
    # FreeType is built into Qt6Gui.dll; its licence is only in Qt's source.
    local qt_version freetype
    qt_version=$(windows_source_version qt6-base)
    freetype=$(mktemp -d)
    tar -xf "$(windows_source_folder qt6-base "$qt_version")"/qt6-base_*.orig.tar.* -C "$freetype" --strip-components=4 \
        --wildcards '*/src/3rdparty/freetype/LICENSE.txt' '*/src/3rdparty/freetype/docs/FTL.TXT'
    cp "$freetype/LICENSE.txt" "$dist/licenses/FreeType-LICENSE.txt"
    cp "$freetype/docs/FTL.TXT" "$dist/licenses/FreeType-FTL.txt"
    rm -rf "$freetype"
    # Prefixed: a mod's own readme.txt beside it would otherwise be overwritten, Windows ignoring case.
    cp "$windows_root/dist-readme.txt" "$dist/updater-README.txt"
    # Where the sources of what ships come from, as the LGPL asks for Qt and the GPL for the C++ runtime.
    {
        echo "The DLLs, 7za.exe and translations here were built from these Debian source packages (apt-get source NAME=VERSION):"
        echo "  qt6-base $qt_version (with Debian's security patches; FreeType is built into Qt6Gui.dll)"
        echo "  7zip $(windows_source_version 7zip)"
        echo "  openssl $(windows_source_version openssl) (linked into both programs)"
        echo "  libzstd $(windows_source_version libzstd) (linked into both programs)"
        dpkg-query -W -f='  ${source:Package} ${source:Version} (libstdc++-6.dll, libgcc_s_seh-1.dll)\n' \
            gcc-mingw-w64-x86-64-posix-runtime
        dpkg-query -W -f='  ${source:Package} ${source:Version} (libwinpthread-1.dll)\n' mingw-w64-x86-64-dev
        dpkg-query -W -f='  ${source:Package} ${source:Version} (translations\\qtbase_ru.qm)\n' qt6-translations-l10n
        echo "The build recipe is windows/prerequisites.sh in the updater's source."
    } >"$dist/licenses/SOURCES.txt"
}

# strip_windows_dist DIST SYMBOLS: every program and DLL in DIST without its debug information and
# symbols, which only reading a crash needs: they go to SYMBOLS, one .debug file each in the same
# layout, whose name and checksum the stripped file keeps (a debug link) so a debugger can match them.
strip_windows_dist() {
    local dist=$1 symbols=$2 file kept
    while IFS= read -r -d '' file; do
        kept="$symbols/${file#"$dist"/}.debug"
        mkdir -p "$(dirname "$kept")"
        x86_64-w64-mingw32-objcopy --only-keep-debug "$file" "$kept"
        x86_64-w64-mingw32-strip --strip-unneeded "$file"
        x86_64-w64-mingw32-objcopy --add-gnu-debuglink="$kept" "$file"
    done < <(find "$dist" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)
}
