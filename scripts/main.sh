#!/usr/bin/env bash
# The main job: installs what is missing, builds the plug-ins and the programs,
# installs the plug-ins for the current user and says where everything is.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FENNIK_BUILD_DIR:-$root/build}"

bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" "$build" -DFENNIK_TESTS=OFF -DFENNIK_BENCH=OFF

artefacts="$build/FennikCLIPPER_artefacts/${FENNIK_BUILD_TYPE:-Release}"
vst3="$artefacts/VST3/FennikCLIPPER.vst3"
lv2="$artefacts/LV2/FennikCLIPPER.lv2"
standalone="$artefacts/Standalone/FennikCLIPPER"
cli="$build/cli/fennikclip"

install_bundle() { # source bundle, destination folder
    mkdir -p "$2"
    rm -rf "$2/$(basename "$1")"
    cp -R "$1" "$2/"
}
install_bundle "$vst3" "$HOME/.vst3"
install_bundle "$lv2" "$HOME/.lv2"

echo
echo "FennikCLIPPER 1.0.0 is built."
echo "  VST3 plug-in : $HOME/.vst3/FennikCLIPPER.vst3   (built at $vst3)"
echo "  LV2 plug-in  : $HOME/.lv2/FennikCLIPPER.lv2   (built at $lv2)"
echo "  Standalone   : $standalone"
echo "  Command line : $cli"

# Show the product at work on a track it synthesises itself (no third-party audio).
demo="$build/demo"
mkdir -p "$demo"
"$cli" demo "$demo/demo-track.wav" --seconds 30 --overwrite --quiet
echo
echo "AUTO MASTER of a synthetic club track to \"Beatport / Club\":"
"$cli" master "$demo/demo-track.wav" "$demo/demo-track-mastered.wav" \
    --target "Beatport / Club" --style House --save-state "$demo/demo-track.fennikstate" --overwrite --quiet
echo
echo "Files: $demo/demo-track.wav -> $demo/demo-track-mastered.wav"
echo "       settings for the plug-in: $demo/demo-track.fennikstate"
