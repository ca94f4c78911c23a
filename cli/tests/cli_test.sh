#!/usr/bin/env bash
# zarv-cli from the outside: exit codes, messages and outputs of each command on fixtures.
set -u
cli=$1
here=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
check() { # description, expected, actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}

check "--version" "Zarv 0.7.15" "$("$cli" --version)"
"$cli" --help | grep -q "normalize FILE" || { echo "FAIL --help lists normalize"; failures=$((failures + 1)); }
"$cli" frobnicate >/dev/null 2>&1; check "unknown command exits 2" 2 $?

# The edge cases of colours, paints and load rules give the recorded normalised document.
check "normalize edge cases" "$(cat "$here/fixtures/edge-cases.normalized.json")" \
  "$("$cli" normalize "$here/fixtures/edge-cases.zarv")"
check "info" '{"surfaces":1,"nodes":{"path":1,"raster":1},"assets":1,"idCounter":35}' \
  "$("$cli" info "$here/fixtures/edge-cases.zarv")"
# A bare document record is accepted as well as a project file.
echo '{"nodes":{},"surfaces":[]}' > "$tmp/bare.json"
check "info on a bare record" '{"surfaces":0,"nodes":{},"assets":0,"idCounter":null}' "$("$cli" info "$tmp/bare.json")"

# Refusals: one sentence on stderr, exit 1, nothing on stdout.
printf '{"doc": [' > "$tmp/broken.zarv"
out=$("$cli" normalize "$tmp/broken.zarv" 2>"$tmp/err"); code=$?
check "broken file exits 1" 1 $code
check "broken file prints nothing" "" "$out"
grep -q "broken.zarv isn’t a valid Zarv document (The text is not valid JSON: unexpected end of text at byte 9.)." "$tmp/err" \
  || { echo "FAIL broken file message: $(cat "$tmp/err")"; failures=$((failures + 1)); }
"$cli" info "$tmp/missing.zarv" 2>"$tmp/err"; check "missing file exits 1" 1 $?
check "missing file message" "zarv-cli: $tmp/missing.zarv could not be read." "$(cat "$tmp/err")"

# validate: what opening would say, and whether it opens.
printf '%s' '{"version":12,"idCounter":3,"doc":{"nodes":{"t1":{"id":"t1","kind":"text","storyRef":"st1","next":"t1"}},"surfaces":[{"id":"s1","children":["t1"]}],"flows":[],"stories":{"st1":{"id":"st1","paragraphs":[]}}}}' > "$tmp/threads.zarv"
check "validate with a repair" "Opened threads.zarv. Repaired 1 broken text thread in this file" "$("$cli" validate "$tmp/threads.zarv")"
printf '%s' '{"version":13,"idCounter":1,"doc":{}}' > "$tmp/newer.zarv"
out=$("$cli" validate "$tmp/newer.zarv"); code=$?
check "validate a newer file exits 1" 1 $code
check "validate a newer file" "That file was made by a newer Zarv: update Zarv to open it" "$out"
# migrate: the file as this version saves it; saving that again changes nothing.
"$cli" migrate "$tmp/threads.zarv" -o "$tmp/migrated.zarv"; check "migrate -o exits 0" 0 $?
want='{"version":5,"idCounter":3,"doc":{"nodes":{"t1":{"id":"t1","kind":"text","storyRef":"st1"}},'
check "migrate writes the current form" "$want" "$(head -c ${#want} "$tmp/migrated.zarv")"
check "migrate is stable" "$(cat "$tmp/migrated.zarv")" "$("$cli" migrate "$tmp/migrated.zarv")"
[ -e "$tmp/migrated.zarv.zarv-swap" ] && { echo "FAIL migrate left its swap file"; failures=$((failures + 1)); }

# Deep pixels whose payload does not match the declared size: the file opens, the layer
# shows its 8-bit image, and the reason is given.
check "validate deep size mismatch" "Opened deep-size-mismatch.zarv
img1: decodeDeep: size mismatch, payload has 8 bytes, expected 1x1x4 floats = 16 (showing the 8-bit image)" \
  "$("$cli" validate "$here/fixtures/deep-size-mismatch.zarv")"

# apply: each command is one commit; --undo-all gives back the original bytes. A refused
# command is named on stderr and the rest still apply.
cp "$tmp/migrated.zarv" "$tmp/original.zarv"
first_node=t1
printf '[{"type":"setName","nodeId":"%s","name":"Renamed"},{"type":"setOpacity","nodeId":"%s","opacity":0.25},
  {"type":"compound","label":"Both","commands":[{"type":"setName","nodeId":"%s","name":"Again"},{"type":"setOpacity","nodeId":"%s","opacity":3}]}]' \
  "$first_node" "$first_node" "$first_node" "$first_node" > "$tmp/cmds.json"
"$cli" apply "$tmp/original.zarv" "$tmp/cmds.json" > "$tmp/applied.zarv"; check "apply exits 0" 0 $?
grep -q '"name":"Again"' "$tmp/applied.zarv" || { echo "FAIL apply renames the node"; failures=$((failures + 1)); }
"$cli" apply "$tmp/original.zarv" "$tmp/cmds.json" --undo-all > "$tmp/undone.zarv"
cmp -s "$tmp/original.zarv" "$tmp/undone.zarv" || { echo "FAIL apply --undo-all gives the original bytes"; failures=$((failures + 1)); }
printf '[{"type":"setName","nodeId":"nope","name":"x"},{"type":"removeBrush","brushId":"br_x"},{"type":"setName","nodeId":"%s","name":"Kept"}]' \
  "$first_node" > "$tmp/some-fail.json"
"$cli" apply "$tmp/original.zarv" "$tmp/some-fail.json" -o "$tmp/partial.zarv" 2>"$tmp/err"; code=$?
check "apply with a skipped command exits 1" 1 $code
grep -q '"name":"Kept"' "$tmp/partial.zarv" || { echo "FAIL apply continues after a skipped command"; failures=$((failures + 1)); }
grep -q "^zarv-cli: command 1 was skipped (invert): " "$tmp/err" || { echo "FAIL apply names the skipped command: $(cat "$tmp/err")"; failures=$((failures + 1)); }
echo '{"type":"setName"}' > "$tmp/not-a-list.json"
"$cli" apply "$tmp/original.zarv" "$tmp/not-a-list.json" >/dev/null 2>"$tmp/err"; check "apply needs a list" 1 $?
# render: the committed golden images, byte for byte; surfaces by id or name; refusals.
goldens="$here/../../engine/tests/render/goldens"
"$cli" render "$goldens/shapes.zarv" -o "$tmp/shapes.png"; check "render exits 0" 0 $?
cmp -s "$tmp/shapes.png" "$goldens/shapes.png" || { echo "FAIL render shapes.zarv differs from shapes.png"; failures=$((failures + 1)); }
"$cli" render "$goldens/compositing.zarv" --surface Compositing --scale 2 -o "$tmp/c.png"
cmp -s "$tmp/c.png" "$goldens/compositing@2x.png" || { echo "FAIL render --surface NAME --scale 2"; failures=$((failures + 1)); }
"$cli" render "$goldens/raster.zarv" --surface s1 --scale 1.5 --transparent -o "$tmp/r.png"
cmp -s "$tmp/r.png" "$goldens/raster-transparent@1.5x.png" || { echo "FAIL render --transparent"; failures=$((failures + 1)); }
"$cli" render "$goldens/shapes.zarv" --surface nowhere -o "$tmp/n.png" 2>"$tmp/err"; check "render of a missing surface exits 1" 1 $?
check "render of a missing surface says so" "zarv-cli: The document has no surface with the id or name “nowhere”." "$(cat "$tmp/err")"
[ -e "$tmp/n.png" ] && { echo "FAIL render wrote an image for a missing surface"; failures=$((failures + 1)); }
"$cli" render "$goldens/shapes.zarv" --scale 0 -o "$tmp/n.png" >/dev/null 2>&1; check "render --scale 0 exits 2" 2 $?
"$cli" render "$tmp/broken.zarv" -o "$tmp/n.png" 2>/dev/null; check "render of a broken file exits 1" 1 $?
# draw: a scene script becomes an RGBA PNG of the scene's size; a half-covered pixel column
# and the unpremultiplied colour survive the trip (checked through the PNG's own bytes).
printf '%s' '{"width":3,"height":2,"ops":[["set","fillStyle","rgba(255,0,0,0.5)"],["fillRect",0,0,1.5,2]]}' > "$tmp/scene.json"
"$cli" draw "$tmp/scene.json" -o "$tmp/scene.png"; check "draw exits 0" 0 $?
check "draw writes a 3x2 RGBA PNG" "89504e470d0a1a0a0000000d4948445200000003000000020806" \
  "$(head -c 26 "$tmp/scene.png" | od -An -tx1 | tr -d ' \n')"
if command -v python3 >/dev/null; then
  pixels=$(python3 -c 'import sys,zlib,struct
d=open(sys.argv[1],"rb").read(); i=8; idat=b""
while i < len(d):
    n,=struct.unpack(">I",d[i:i+4]); t=d[i+4:i+8]
    if t==b"IDAT": idat+=d[i+8:i+8+n]
    i+=12+n
raw=zlib.decompress(idat); print(raw[0], list(raw[1:13]))' "$tmp/scene.png")
  # Row filters may differ; an unfiltered row reads directly, a Sub row needs undoing.
  case "$pixels" in
    "0 [255, 0, 0, 128, 255, 0, 0, 64, 0, 0, 0, 0]"|"1 [255, 0, 0, 128, 0, 0, 0, 192, 1, 0, 0, 192]") ;;
    *) echo "FAIL draw pixels: $pixels"; failures=$((failures + 1)) ;;
  esac
fi
printf '%s' '{"width":20000,"height":2,"ops":[]}' > "$tmp/huge.json"
"$cli" draw "$tmp/huge.json" -o "$tmp/huge.png" 2>"$tmp/err"; check "draw refuses a huge surface" 1 $?
check "draw huge message" "zarv-cli: $tmp/huge.json: Offscreen 20000x2 exceeds compositor limits." "$(cat "$tmp/err")"
[ -e "$tmp/huge.png" ] && { echo "FAIL draw wrote a file for a refused scene"; failures=$((failures + 1)); }
"$cli" draw "$tmp/scene.json" >/dev/null 2>&1; check "draw without -o exits 2" 2 $?

# hit and band: picking on a surface by id or name, in surface coordinates.
sq() { printf '{"subpaths":[{"closed":true,"anchors":[{"point":{"x":%s,"y":%s}},{"point":{"x":%s,"y":%s}},{"point":{"x":%s,"y":%s}},{"point":{"x":%s,"y":%s}}]}]}' \
  "$1" "$2" "$(($1 + $3))" "$2" "$(($1 + $3))" "$(($2 + $3))" "$1" "$(($2 + $3))"; }
fill='"fill":{"type":"solid","color":"#000000"},"stroke":null'
printf '{"nodes":{"a":{"id":"a","kind":"path","geometry":%s,%s},"b":{"id":"b","kind":"path","geometry":%s,%s},"c":{"id":"c","kind":"path","geometry":%s,%s},"g":{"id":"g","kind":"group","children":["c"]}},"surfaces":[{"id":"s1","name":"Page","frame":{"x":500,"y":500,"w":400,"h":400},"children":["a","b","g"]}]}' \
  "$(sq 0 0 100)" "$fill" "$(sq 50 50 100)" "$fill" "$(sq 300 0 50)" "$fill" > "$tmp/pick.json"
check "hit the topmost" '{"id":"b"}' "$("$cli" hit "$tmp/pick.json" --surface s1 75 75)"
check "hit by surface name" '{"id":"a"}' "$("$cli" hit "$tmp/pick.json" --surface Page 25 25)"
check "hit within tolerance at zoom 1" '{"id":"a"}' "$("$cli" hit "$tmp/pick.json" --surface s1 102 25)"
check "hit beyond tolerance at zoom 8" '{"id":null}' "$("$cli" hit "$tmp/pick.json" --surface s1 102 25 --zoom 8)"
check "hit a group whole" '{"id":"g"}' "$("$cli" hit "$tmp/pick.json" --surface s1 320 20)"
check "hit inside an entered group" '{"id":"c"}' "$("$cli" hit "$tmp/pick.json" --surface s1 320 20 --entered g)"
check "band touch" '{"ids":["a","b"]}' "$("$cli" band "$tmp/pick.json" --surface s1 90 90 95 95)"
check "band contain" '{"ids":["a"]}' "$("$cli" band "$tmp/pick.json" --surface s1 -10 -10 120 120 --contain)"
"$cli" hit "$tmp/pick.json" --surface nowhere 1 1 2>"$tmp/err" >/dev/null; check "hit on a missing surface exits 1" 1 $?
check "hit on a missing surface says so" "zarv-cli: The document has no surface with the id or name “nowhere”." "$(cat "$tmp/err")"
"$cli" hit "$tmp/pick.json" --surface s1 nan 1 >/dev/null 2>&1; check "hit with a point that is not a number exits 2" 2 $?
"$cli" band "$tmp/pick.json" --surface s1 1 2 3 >/dev/null 2>&1; check "band with three coordinates exits 2" 2 $?

# op: one path operation; a refusal leaves the file as it was and exits 1.
sq() { printf '{"id":"%s","kind":"path","name":"%s","transform":[1,0,0,1,0,0],"visible":true,"geometry":{"subpaths":[{"closed":true,"anchors":[{"point":{"x":%s,"y":%s}},{"point":{"x":%s,"y":%s}},{"point":{"x":%s,"y":%s}},{"point":{"x":%s,"y":%s}}]}]}}' "$1" "$1" "$2" "$3" "$4" "$3" "$4" "$5" "$2" "$5"; }
printf '{"version":12,"idCounter":10,"doc":{"nodes":{"a":%s,"b":%s,"c":%s},"surfaces":[{"id":"s1","children":["a","b","c"]}],"flows":[]}}' \
  "$(sq a 0 0 10 10)" "$(sq b 5 5 15 15)" "$(sq c 9.99 0 20 10)" > "$tmp/ops.zarv"
cp "$tmp/ops.zarv" "$tmp/ops-before.zarv"
echo '{"operation":"applyBoolean","op":"intersect","nodeIds":["a","c"]}' > "$tmp/sliver.json"
out=$("$cli" op "$tmp/ops.zarv" "$tmp/sliver.json"); code=$?
check "op refusal exits 1" 1 $code
check "op refusal message" "intersect: empty result" "$out"
cmp -s "$tmp/ops.zarv" "$tmp/ops-before.zarv" || { echo "FAIL op refusal changed the file"; failures=$((failures + 1)); }
echo '{"operation":"applyBoolean","op":"union","nodeIds":["a","b"]}' > "$tmp/union.json"
check "op union notice" "Union: pb" "$("$cli" op "$tmp/ops.zarv" "$tmp/union.json" -o "$tmp/united.zarv")"
check "op union result" '{"surfaces":1,"nodes":{"path":2},"assets":0,"idCounter":11}' "$("$cli" info "$tmp/united.zarv")"
echo '{"operation":"offsetPath","distance":2,"join":"miter","nodeIds":["a"]}' > "$tmp/offset.json"
check "op offset in place" "Offset Path: pb" "$("$cli" op "$tmp/ops.zarv" "$tmp/offset.json")"
check "op offset adds a copy" '{"surfaces":1,"nodes":{"path":4},"assets":0,"idCounter":11}' "$("$cli" info "$tmp/ops.zarv")"
# import-image: a document of one surface the image's size; rendering it gives the image back.
fixtures="$here/fixtures"
"$cli" import-image "$fixtures/photo.png" -o "$tmp/photo.zarv"; check "import-image exits 0" 0 $?
check "import-image makes one surface with one raster layer" '{"surfaces":1,"nodes":{"raster":1},"assets":1,"idCounter":4}' \
  "$("$cli" info "$tmp/photo.zarv")"
"$cli" render "$tmp/photo.zarv" -o "$tmp/photo.png"
cmp -s "$tmp/photo.png" "$fixtures/photo.png" || { echo "FAIL import-image then render gives back the PNG's pixels"; failures=$((failures + 1)); }
# A JPEG stored on its side with EXIF orientation 6 comes out upright (16 x 32, red on top).
"$cli" import-image "$fixtures/rotated-6.jpg" -o "$tmp/rotated.zarv" && "$cli" render "$tmp/rotated.zarv" -o "$tmp/rotated.png"
cmp -s "$tmp/rotated.png" "$fixtures/rotated-6.upright.png" || { echo "FAIL import-image applies EXIF orientation"; failures=$((failures + 1)); }
"$cli" import-image "$fixtures/second.webp" -o "$tmp/webp.zarv"; check "import-image reads WebP" 0 $?
printf 'not an image' > "$tmp/junk.png"
"$cli" import-image "$tmp/junk.png" -o "$tmp/junk.zarv" 2>"$tmp/err"; check "import-image of a non-image exits 1" 1 $?
check "import-image of a non-image says so" "zarv-cli: Raster asset a2 could not be decoded" "$(cat "$tmp/err")"
[ ! -e "$tmp/junk.zarv" ] || { echo "FAIL a refused import writes nothing"; failures=$((failures + 1)); }
"$cli" import-image "$fixtures/photo.png" >/dev/null 2>&1; check "import-image without -o exits 2" 2 $?

[ $failures -eq 0 ] && echo "all zarv-cli checks passed"
exit $((failures > 0))
