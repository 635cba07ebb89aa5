#!/usr/bin/env bash
# Fetches LiteRT's web runtime (npm @litertjs/core and its @litertjs/wasm-utils, Apache-2.0)
# into the dependency cache, both tarballs checksum pinned, for SegmentationPeerBench, which
# runs our segmentation models on it in headless Chromium as the peer of our own runtime.
# Same folder rule as cmake/SegmentationModels.cmake. Nothing of it is run before its
# tarball's SHA-256 matches.
set -euo pipefail
version=2.5.3
core_sha256=a97660833e9e7e1063c95e12016718881240b14f7438728a2f62785e912d30fd
utils_sha256=ce2a1f8379c067be49e59752e5a7f40db6be09f6e497f0f11e59f17b515366a7
cache=${DOREDIZ_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/dorediz-deps}
dest="$cache/litertjs-$version"

if [ -f "$dest/.complete" ]; then
  exit 0
fi
if ! command -v npm >/dev/null; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends npm
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/dorediz-litertjs.XXXXXX")
trap 'rm -rf "$work"' EXIT
# npm pack only downloads (no install scripts run); the exact versions, not ranges.
(cd "$work" && npm pack --silent "@litertjs/core@$version" "@litertjs/wasm-utils@$version" >/dev/null)
echo "$core_sha256  $work/litertjs-core-$version.tgz" | sha256sum -c --quiet -
echo "$utils_sha256  $work/litertjs-wasm-utils-$version.tgz" | sha256sum -c --quiet -
for name in core wasm-utils; do
  mkdir -p "$work/$name"
  tar -xzf "$work/litertjs-$name-$version.tgz" -C "$work/$name" --no-same-owner --no-same-permissions
done
rm -rf "$dest"
mkdir -p "$dest"
cp -R "$work/core/package" "$dest/core"
cp -R "$work/wasm-utils/package" "$dest/wasm-utils"
chmod -R u+rwX,go+rX "$dest"
touch "$dest/.complete"
echo "LiteRT web runtime in $dest"
