#!/usr/bin/env bash
# Builds the Debian package from this checkout as Debian builds packages (debhelper,
# dpkg-buildpackage) and checks it with Debian's own tools: lintian, desktop-file-validate,
# appstreamcli. The packages, .changes and .buildinfo land in OUT (default build-deb/).
#   scripts/build-deb.sh [OUT]
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mkdir -p "${1:-build-deb}" && cd "${1:-build-deb}" && pwd)
bash scripts/setup.sh

# dpkg-buildpackage writes its results beside the tree it builds: a copy of the checkout
# (the files git knows or would, not the build folders) in a scratch folder of its own.
scratch=$(mktemp -d /tmp/velmar-deb.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
tree=$scratch/velmar-loader
mkdir "$tree"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$tree"

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
project=$(sed -n 's/^project(velmar-loader VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
if [[ "$version" != "$project" ]]; then
  echo "velmar: debian/changelog says $version, CMakeLists.txt $project: add a changelog entry (dch -v $project)" >&2
  exit 1
fi
(cd "$tree" && DEB_BUILD_OPTIONS="parallel=${VELMAR_DEB_JOBS:-2} ${DEB_BUILD_OPTIONS:-}" dpkg-buildpackage -us -uc -b)
changes=$scratch/velmar-loader_${version}_amd64.changes
deb=$scratch/velmar-loader_${version}_amd64.deb

echo "velmar: lintian --fail-on error,warning"
lintian --fail-on error,warning --info "$changes"

# The menu entry and the metadata as installed, checked by the tools the desktops use.
unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/org.velmar.loader.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.velmar.loader.metainfo.xml"

rm -f "$out"/velmar-loader*_"$version"_amd64.* "$out"/velmar-loader*_"$version"_amd64.*deb
cp "$scratch"/velmar-loader*_"$version"_amd64.* "$out"/
echo "velmar: $out/$(basename "$deb") built and checked"
