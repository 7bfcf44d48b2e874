#!/usr/bin/env bash
# Renders the pictures in this folder (drawn for this application) to the PNGs one folder up,
# which the interface loads. Needs rsvg-convert (librsvg2-bin); run after editing an SVG.
set -euo pipefail
cd "$(dirname "$0")"
for svg in *.svg; do
  rsvg-convert "$svg" -o "../${svg%.svg}.png"
done
