#!/usr/bin/env bash
# Renders the design's pictures from their sources beside them (Graphviz,
# which ./scripts/setup.sh installs). Run it after changing a .dot file and
# commit both.
set -euo pipefail
cd "$(dirname "$0")"
for source in *.dot; do
  dot -Tsvg "$source" -o "${source%.dot}.svg"
done
