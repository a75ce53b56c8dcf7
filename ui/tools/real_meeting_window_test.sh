#!/usr/bin/env bash
# A meeting heard through the whole road on real models, in the real window:
# the shell host under Xvfb with a window manager, a private session bus with
# the accessibility bus and a private sound server. Its catalog names the
# real Whisper base model, the Silero detector and the diarization set (the
# published segmentation network and PLDA parameters, and the test speaker
# embedding that the set-up builds in the published network's interface)
# with their real sizes and digests, served from a loopback copy; the walk
# installs them from the first screen, records a 90 s meeting of three piper
# voices (one on the microphone, two on the speakers, taking turns that
# overlap) from the window, stops it and judges the live and final
# transcripts and the speakers against the script. A second launch over the
# same data root imports a five-minute m4a of the three voices (one of them
# speaks only twice; every second turn overlaps the one before by 1.5 s,
# about a tenth of the speech) through the import dialog and judges its
# transcript and diarization.
#
#   real_meeting_window_test.sh <shell host> <walk script> <models directory> <speaker embedding>
#                               <voices python> <meeting speaker> <meeting script> <import script> [memory]
#
# With "memory", only the memory check runs, on the tiny Whisper model: the
# walk records the meeting again and again for KORVELLO_MEMORY_MINUTES
# minutes (5 by default) with the transcript tab open, reads the host's
# resident memory, and fails when it grew by more than 20 MB from the end of
# the first minute to Stop (see the walk's "memory" phase).
#
# <speaker embedding> is the test embedding's model.onnx under the models
# directory; any other network in its interface may take its place.
set -euo pipefail
source "$(dirname "$0")/../../tools/testing/refusals.sh"
skip_unless_session_bus
host=$1 walk=$2 models=$3 embedding=$4 voices_python=$5 speaker=$6 meeting_script=$7 import_script=$8
mode=${9:-judge}
phases="meeting import" whisper=ggml-base.bin
[[ $mode == memory ]] && phases=memory whisper=ggml-tiny.bin
set_up="the test set-up (bash setup/setup.sh test) fetches it"
for file in "$models/$whisper" "$models/silero_vad_v5.onnx" \
  "$models/pyannote-segmentation-3.0/onnx/model.onnx" "$models/speaker-diarization-community-1/plda/plda.npz" \
  "$models/speaker-diarization-community-1/plda/xvec_transform.npz" "$embedding" "$voices_python"; do
  [[ -e $file ]] || { echo "$file is missing: $set_up"; exit 1; }
done
source "$(dirname "$0")/private_sound_server.sh"
make_sound_test_scratch real-meeting '{"appLanguage":"en","deleteAudioAfterTranscription":false}'

mkdir -p "$scratch/meeting" "$scratch/import"
"$voices_python" "$speaker" "$meeting_script" "$models/piper-voices" "$scratch/meeting"
if [[ $mode != memory ]]; then
  "$voices_python" "$speaker" "$import_script" "$models/piper-voices" "$scratch/import"
  # The import: both sides mixed into one AAC track, as a meeting's recording.
  ffmpeg -v error -y -i "$scratch/import/microphone.wav" -i "$scratch/import/others.wav" \
    -filter_complex amix=inputs=2:duration=longest:normalize=0 -ac 1 -c:a aac -b:a 96k "$scratch/import/meeting.m4a"
fi

# The test catalog: the application's own resource and set names, each file
# at its local path, with its real size and digest.
/usr/bin/python3 - "$scratch/catalog.json" "$models" "$embedding" "$whisper" <<'PY'
import hashlib, json, os, sys
out, models, embedding, whisper = sys.argv[1:5]

def file(relative, local):
    digest = hashlib.sha256()
    with open(local, "rb") as handle:
        for block in iter(lambda: handle.read(1 << 20), b""):
            digest.update(block)
    return {"relativePath": relative, "size": os.path.getsize(local), "sha256": digest.hexdigest(),
            "source": {"sourceId": "loopback", "sourcePath": relative, "url": local}}

def resource(identifier, kind, final, files):
    return {"id": identifier, "displayName": identifier, "kind": kind, "artifactRevision": "1",
            "finalRelativePath": final, "supportedPlatforms": ["linux-x86_64", "linux-arm64"],
            "expectedAbsentPaths": [], "files": files, "optionalFiles": []}

plda = os.path.join(models, "speaker-diarization-community-1", "plda")
catalog = {"schemaVersion": 1, "resources": [
    resource("whispercpp-large-v3-turbo-f16", "file", "ggml-large-v3-turbo.bin",
             [file("ggml-large-v3-turbo.bin", os.path.join(models, whisper))]),
    resource("silero-vad-6.2.0", "file", "silero-vad-6.2.0.onnx",
             [file("silero-vad-6.2.0.onnx", os.path.join(models, "silero_vad_v5.onnx"))]),
    resource("son-drel-speaker-diarization-community-1", "directory", "speaker-diarization", [
        file("Segmentation.mlmodelc/model.onnx", os.path.join(models, "pyannote-segmentation-3.0", "onnx", "model.onnx")),
        file("Embedding.mlmodelc/model.onnx", embedding),
        file("plda/plda.npz", os.path.join(plda, "plda.npz")),
        file("plda/xvec_transform.npz", os.path.join(plda, "xvec_transform.npz"))])],
    "configurationSets": [{"id": "final.whispercpp-son-drel.f16",
                           "requiredResourceIDs": ["whispercpp-large-v3-turbo-f16", "silero-vad-6.2.0",
                                                   "son-drel-speaker-diarization-community-1"],
                           "optionalResourceIDs": []}]}
with open(out, "w", encoding="utf-8") as handle:
    json.dump(catalog, handle, indent=1)
PY
start_private_sound_server remap

KORVELLO_UI_TOOLS=$(cd "$(dirname "$0")" && pwd) "$(dirname "$0")/with_private_display.sh" 1280x800x24 "$private_session_bus" bash -c '
  set -uo pipefail
  scratch=$1 host=$2 walk=$3 phases=$4
  export HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/runtime" LANG=C.UTF-8 LANGUAGE=en
  # The diarizer logs its speaker segments at the debug level.
  export KORVELLO_LOG_LEVEL=debug
  source "$KORVELLO_UI_TOOLS/accessibility_bus.sh"
  openbox --sm-disable >/dev/null 2>&1 & manager=$!
  await "$manager" "the window manager" window_manager_ready
  status=0
  for phase in $phases; do
    extra=()
    [[ $phase == import ]] && extra=(--import "$scratch/import/meeting.m4a")
    "$host" --serve-model-files "$scratch/catalog.json" "${extra[@]}" "$scratch/Korvello" "$scratch/config/defaults.json" \
      >"$scratch/host-$phase.log" 2>&1 & app=$!
    KORVELLO_HOST_PID=$app /usr/bin/python3 "$walk" "$phase" "$scratch" "$scratch/host-$phase.log"
    status=$?
    kill -TERM "$app" 2>/dev/null
    wait "$app" 2>/dev/null
    if [[ $status -ne 0 ]]; then
      tail -n 80 "$scratch/host-$phase.log"
      break
    fi
  done
  kill "$manager" "$bus" 2>/dev/null
  wait "$manager" "$bus" 2>/dev/null
  exit $status
' _ "$scratch" "$host" "$walk" "$phases"
