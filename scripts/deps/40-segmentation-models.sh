#!/usr/bin/env bash
# Fetches the person-segmentation models (npm package @mediapipe/selfie_segmentation,
# Apache-2.0) into the dependency cache, checksum pinned. The build copies the two .tflite
# files from there into share/dorediz/models. Same folder rule as cmake/SegmentationModels.cmake.
set -euo pipefail
version=0.1.1675465747
sha256=7767b33eaa68990ee06c28bbb89f39a13a47ebb07ff0f1fd4947d9e817bb9bf9
cache=${DOREDIZ_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dorediz-deps}
dest="$cache/selfie_segmentation-$version"

if [ -f "$dest/.complete" ]; then
  exit 0
fi
# npm comes with Node.js builds that bundle it; on plain Debian it is its own package.
if ! command -v npm >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends npm
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dorediz-models.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "@mediapipe/selfie_segmentation@$version" >/dev/null)
tarball="$work/mediapipe-selfie_segmentation-$version.tgz"
echo "$sha256  $tarball" | sha256sum -c --quiet -
mkdir -p "$work/x"
tar -xzf "$tarball" -C "$work/x" --no-same-owner --no-same-permissions
rm -rf "$dest"
mkdir -p "$dest"
# The whole package: the models, and the reference solution some tests compare against.
cp -R "$work/x/package/." "$dest/"
chmod -R u+rwX,go+rX "$dest"
touch "$dest/.complete"
echo "segmentation models in $dest"
