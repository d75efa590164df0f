#!/usr/bin/env bash
# Fetches the desktop window's fonts from the npm registry at pinned versions,
# checks every package against its pinned integrity hash, and prepares the
# four faces and their licence texts for the build:
#   Archivo-Regular.ttf, Archivo-Medium.ttf    static Archivo 400 and 500
#   ArchivoSemiExpanded-Medium.ttf            cut from the variable Archivo
#   GeistMono-Variable.ttf                    Geist Mono, variable
#   Archivo-OFL.txt, GeistMono-OFL.txt        SIL Open Font License texts
# Safe to run again: packages already in the cache that still match their
# hash are not fetched, and the faces are rebuilt only when their inputs
# changed. Prints nothing but errors unless it has work to do.
#   CORV_FONT_CACHE  cache folder (default: ${XDG_CACHE_HOME:-~/.cache}/corvane-fonts);
#                    the faces land in its faces/ folder
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ -n "${CORV_FONT_CACHE:-}" ]; then
  cache=$CORV_FONT_CACHE
elif [ -n "${XDG_CACHE_HOME:-}" ] && [ "${XDG_CACHE_HOME:0:1}" = / ]; then
  cache=$XDG_CACHE_HOME/corvane-fonts
else
  cache=$HOME/.cache/corvane-fonts
fi

# name, version, the registry's dist.integrity of that version's tarball.
pins=(
  "@expo-google-fonts/archivo 0.4.2 sha512-FLhI4/ZVIFSHHxx15Z7Rr4QX/4ZrJozEebBEFSdHSRRwULGCuSIpbb3dz56Hslux6LZEnJ1mVpZ6CyVpUzLwIg=="
  "geist 1.10.0 sha512-se//HRh8eqvCv5jtWppNgmtAegg9tDHEfLJJcd7uJTDD0PLNwD3HcLQISGXzksmKGEEqSOK2mAxU3foHLI1fjQ=="
  "@fontsource-variable/archivo 5.3.0 sha512-HogK8FJelrD1o7TlZlkIVtHgc20bO5PZRWE7mUeUTdMN055alznQV6/00J00IBeu8FQAH4s3zW9UJNvKExXf+g=="
)

# Debian's interpreter: python3-fonttools and python3-brotli live there, not
# in a python3 that a version manager may put first on PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
cutter=$root/scripts/archivo_semiexpanded.py

integrity_of() {  # file -> "sha512-<base64>"
  printf 'sha512-%s' "$(openssl dgst -sha512 -binary "$1" | base64 -w0)"
}

tarball_of() {  # name version -> cache path of the package's tarball
  local safe=${1#@}
  printf '%s/packages/%s-%s.tgz' "$cache" "${safe//\//-}" "$2"
}

mkdir -p "$cache/packages"
work=$(mktemp -d "$cache/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT

for pin in "${pins[@]}"; do
  read -r name version integrity <<<"$pin"
  tgz=$(tarball_of "$name" "$version")
  if [ -f "$tgz" ] && [ "$(integrity_of "$tgz")" = "$integrity" ]; then
    continue
  fi
  echo "fonts: fetching $name@$version"
  rm -rf "$work/pack" && mkdir -p "$work/pack"
  # From an empty folder, so no package.json nearby can change what npm does.
  (cd "$work/pack" && npm pack --silent --ignore-scripts "$name@$version" >/dev/null)
  got=("$work"/pack/*.tgz)
  if [ "${#got[@]}" -ne 1 ] || [ ! -f "${got[0]}" ]; then
    echo "fonts: npm pack $name@$version gave no tarball" >&2
    exit 1
  fi
  actual=$(integrity_of "${got[0]}")
  if [ "$actual" != "$integrity" ]; then
    echo "fonts: $name@$version does not match its pinned hash (got $actual)" >&2
    exit 1
  fi
  mv -f "${got[0]}" "$tgz"
done

# The faces are rebuilt when a package, the cutting script or this script changes.
stamp=$( { for pin in "${pins[@]}"; do echo "$pin"; done; sha256sum "$cutter" "$root/scripts/fonts.sh" | cut -d' ' -f1; } | sha256sum | cut -d' ' -f1)
faces=$cache/faces
wanted=(Archivo-Regular.ttf Archivo-Medium.ttf ArchivoSemiExpanded-Medium.ttf GeistMono-Variable.ttf
        Archivo-OFL.txt GeistMono-OFL.txt)
ready=1
[ "$(cat "$faces/stamp" 2>/dev/null)" = "$stamp" ] || ready=0
for f in "${wanted[@]}"; do [ -s "$faces/$f" ] || ready=0; done
[ "$ready" -eq 0 ] || exit 0

echo "fonts: preparing the faces in $faces"
if ! "$python" -c 'import fontTools.varLib.instancer, brotli' 2>/dev/null; then
  echo "fonts: $python lacks fontTools or brotli (Debian packages python3-fonttools and python3-brotli)" >&2
  exit 1
fi
expo=$(tarball_of @expo-google-fonts/archivo 0.4.2)
geist=$(tarball_of geist 1.10.0)
variable=$(tarball_of @fontsource-variable/archivo 5.3.0)
out=$work/faces
mkdir -p "$out" "$work/x"
tar -xzf "$expo" -C "$work/x" package/400Regular/Archivo_400Regular.ttf package/500Medium/Archivo_500Medium.ttf \
  package/LICENSE_FONT
cp "$work/x/package/400Regular/Archivo_400Regular.ttf" "$out/Archivo-Regular.ttf"
cp "$work/x/package/500Medium/Archivo_500Medium.ttf" "$out/Archivo-Medium.ttf"
cp "$work/x/package/LICENSE_FONT" "$out/Archivo-OFL.txt"
rm -rf "$work/x" && mkdir -p "$work/x"
tar -xzf "$geist" -C "$work/x" package/dist/fonts/geist-mono/GeistMono-Variable.ttf package/LICENSE.txt
cp "$work/x/package/dist/fonts/geist-mono/GeistMono-Variable.ttf" "$out/GeistMono-Variable.ttf"
cp "$work/x/package/LICENSE.txt" "$out/GeistMono-OFL.txt"
rm -rf "$work/x" && mkdir -p "$work/x"
subsets=(latin latin-ext vietnamese)
members=()
for s in "${subsets[@]}"; do members+=("package/files/archivo-$s-wdth-normal.woff2"); done
tar -xzf "$variable" -C "$work/x" "${members[@]}"
"$python" "$cutter" "$out/ArchivoSemiExpanded-Medium.ttf" "${members[@]/#/$work/x/}"
echo "$stamp" >"$out/stamp"

# Swap the finished folder in whole, so a run killed half-way never leaves a
# mix of old and new faces behind.
rm -rf "$faces.old"
[ ! -e "$faces" ] || mv "$faces" "$faces.old"
mv "$out" "$faces"
rm -rf "$faces.old"
