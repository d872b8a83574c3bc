#!/usr/bin/env bash
# The audio service program under a path root whose audio server model
# starts its services 300 ms and 600 ms late and restarts once: the wait,
# init, registration, the reload after the restart; the HAL texts, effect
# records and stored rows (sqlite3). Then a client process makes the road
# test's calls (DAP, Virtual:X, virtual surround) that reach the effect
# libraries; their HAL texts are decoded in Python and the rows read back.
set -euo pipefail
: "${OUT:?OUT must name the folder of built binaries}"
tests="$OUT/../tests"
oracle="$(dirname "$0")/../../audio/service/tests/oracle"
. "$(dirname "$0")/lib/path-root.sh"
mkdir -p "$root/data/kavrisound" "$root/vendor/etc/audio_config" "$root/data/vendor/audioserver" \
  "$root/vendor/lib/soundfx"
for lib in sendavoraidl jorvandelaidl tesmirelaidl; do
  ln -s "$OUT/lib$lib.so" "$root/vendor/lib/soundfx/lib$lib.so"
done
cat > "$root/vendor/etc/audio_config/kavrisound.ini" <<INI
[QV_AUDIO_EFFECT]
db_key_qv_audio_effect_balance=50
ini_key_qv_audio_effect_dap_version=1
ini_key_qv_audio_effect_virtualx_version=4
[QV_AUDIO_MANAGER]
INI
{
  for u in ce2c14af-84df-4c36-acf5-87e428ed05fc 7cb34dc0-242e-11e6-bb63-0002a5d5c51b \
    7e282240-242e-11e6-bb63-0002a5d5c51b c656ec6f-d6be-4e7f-854b-1218077f3915 \
    f70bcbf4-7457-11ec-b4f0-020017000b7b 2484df0d-4586-8a71-7c92-74b6543df8e6; do
    echo "effect $u"
  done
  for s in Hpeq Balance TrebleBass VirtualSurround DPE TvnPeq DAP VirtualX; do
    echo "reply tvn_effect_$s tvn_effect_$s=1"
  done
  for kv in Effect_EQ_Audio_Config=1 Effect_Balance_Audio_Config=1 Effect_TrebleBass_Audio_Config=1 \
    Effect_VirtualSurround_Audio_Config=1 Effect_DPE_Audio_Config=1 Tvn_Peq_Audio_Config=1 \
    Dolby_MS12_Audio_Config=X OTT_Dolby_MS12_Audio_Config=N Dts_Virtualx_Audio_Config=1 dolby_ms12_enable=1; do
    echo "reply ${kv%%=*} $kv"
  done
  echo "library 34033483-c5e9-4ff6-8b6b-0002a5d5c51b 86cafba6-3ff3-485d-b8df-0de96b34b272 /vendor/lib/soundfx/libjorvandelaidl.so"
  echo "library 5112a99e-b8b9-4c5e-91fd-a804d29c36b2 61821587-ce3c-4aac-9122-86d874ea1fb1 /vendor/lib/soundfx/libtesmirelaidl.so"
  echo "library c656ec6f-d6be-4e7f-854b-1218077f3915 c8459cd3-4400-4859-b76b-e12cc2aa67ce /vendor/lib/soundfx/libsendavoraidl.so"
  echo "services 300 600"
  echo "restart 6000"
} > "$root/data/vendor/audioserver/model.script"

registered="$root/dev/socket/binder/services/vendor.torvane.hardware.kavrisound.IKavriSound%2fdefault"
TORVANE_ROOT="$root" "$OUT/vendor.torvane.kavrisound-service" > "$root/service.log" 2>&1 &
pid=$!
for _ in $(seq 300); do [ -e "$registered" ] && break; sleep 0.1; done
[ -e "$registered" ] || { cat "$root/service.log"; exit 1; }
echo "service registered; start-up lines:"
grep -E "start waiting|success, waited" "$root/service.log" | sed -e 's/^.*\] /  /'
echo "HAL texts sent at start-up: $(wc -l < "$root/data/vendor/audiohal/parameters.log"), the first five:"
head -5 "$root/data/vendor/audiohal/parameters.log" | sed 's/^/  | /'
texts_before=$(wc -l < "$root/data/vendor/audiohal/parameters.log")
for _ in $(seq 300); do grep -q "audioserver died" "$root/service.log" && break; sleep 0.1; done
grep -q "audioserver died" "$root/service.log" || { cat "$root/service.log"; exit 1; }
echo "audio server restarted; the reload after 200 ms sends the texts again:"
for _ in $(seq 300); do
  [ "$(wc -l < "$root/data/vendor/audiohal/parameters.log")" -ge $((texts_before * 2)) ] && break
  sleep 0.1
done
echo "  HAL texts now: $(wc -l < "$root/data/vendor/audiohal/parameters.log")"
echo "effect records (the server model's log, first eight):"
head -8 "$root/data/vendor/audioserver/effects.log" | sed 's/^/  | /'
echo "stored rows (sqlite3, first five of QV_AUDIO_EFFECT):"
sqlite3 "$root/data/kavrisound/kavrisound.db" \
  "select db_key, hex(db_value) from QV_AUDIO_EFFECT order by db_key limit 5;" | sed 's/^/  | /'

echo "client process: the road of one setting"
TORVANE_ROOT="$root" timeout 60 "$tests/kavrisound_client_child" road | sed 's/^/  /'
echo "their HAL texts, decoded (base64, struct):"
python3 "$oracle/hal_effect_texts.py" "$root/data/vendor/audiohal/parameters.log" \
  effect_dap effect_virtualx effect_virtual_surround | tail -3 | sed 's/^/  /'
echo "rows stored after them:"
sqlite3 "$root/data/kavrisound/kavrisound.db" "select db_key, hex(db_value) from QV_AUDIO_EFFECT where db_key in \
  ('db_key_qv_audio_effect_virtualx_enabled', 'db_key_qv_audio_effect_virtualsurround_enable') \
  or db_key like 'db_key_qv_audio_effect_dap%profile%' order by db_key;" | sed 's/^/  | /'
kill -9 "$pid"
wait "$pid" 2>/dev/null || true
pid=
echo "kavrisound service demonstration: ok"
