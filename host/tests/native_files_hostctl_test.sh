#!/usr/bin/env bash
# The file service through zarv-hostctl, one process per command as a restart would be: a
# folder grant, paths that try to leave it, a link to nowhere, writes, and the grant list
# kept across runs.
set -u
ctl=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
t=$(cd "$tmp" && pwd -P)
data="$t/data"
failures=0
check() { # description, expected, actual
  if [ "$2" != "$3" ]; then
    printf 'FAIL %s\n  expected: %s\n  actual:   %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
ctl() { "$ctl" --data-dir "$data" "$@" 2>>"$t/stderr"; }
path_arg() { printf '{"path":"%s"}' "$1"; }

mkdir -p "$t/Art" "$t/S" "$t/Artwork" "$t/art"
printf 'secret' > "$t/S/a"
printf 'x' > "$t/Artwork/x"
printf 'x' > "$t/art/x"
ln -s "$t/S/a" "$t/Art/lnk"
ln -s "$t/S/new" "$t/Art/evil"

printf '{"folder":"%s"}' "$t/Art" > "$t/answers.json"
check "folder pick" "{\"ok\":{\"name\":\"Art\",\"path\":\"$t/Art\"}}" \
  "$(ctl --answers "$t/answers.json" native_pick_folder '{"options":{}}')"

refused='{"error":{"message":"Zarv can only use files and folders you chose","name":"NotAllowedError"}}'
for p in "$t/Artwork/x" "$t/Art/../S/a" "$t/art/x" "$t/Art/lnk"; do
  check "read of $p" "$refused" "$(ctl native_read "$(path_arg "$p")")"
done
ctl native_create_file "$(path_arg "$t/Art/evil")" >/dev/null
check "a dangling link creates nothing outside" "absent" "$([ -e "$t/S/new" ] && echo present || echo absent)"

# Writes: the bytes arrive whole, the replaced file's bits stay, a failure changes nothing.
head -c 5000 /dev/urandom > "$t/body"
printf 'old' > "$t/Art/doc.zarv"
chmod 600 "$t/Art/doc.zarv"
check "write" '{"ok":null}' "$(ctl native_write --body "$t/body" --header "x-zarv-path: ${t//\//%2F}%2FArt%2Fdoc.zarv")"
check "written bytes" "same" "$(cmp -s "$t/body" "$t/Art/doc.zarv" && echo same)"
check "mode of the replaced file" "600" "$(stat -c %a "$t/Art/doc.zarv")"
check "read back" '{"ok":{"bytes":5000}}' "$(ctl native_read "$(path_arg "$t/Art/doc.zarv")" -o "$t/out")"
check "read bytes" "same" "$(cmp -s "$t/body" "$t/out" && echo same)"
cp "$t/Art/doc.zarv" "$t/before"
out=$( (ulimit -f 2; trap '' XFSZ; ctl native_write --body "$t/body" --header "x-zarv-path: ${t//\//%2F}%2FArt%2Fdoc.zarv") )
check "a failed write says so" "UnknownError" "$(printf '%s' "$out" | sed -n 's/.*"name":"\([A-Za-z]*\)".*/\1/p')"
check "a failed write leaves the file" "same" "$(cmp -s "$t/before" "$t/Art/doc.zarv" && echo same)"
check "a failed write leaves no swap file" "" "$(ls -A "$t/Art" | grep zarv-swap)"

# Picks of many files keep the newest 4000, across runs.
mkdir "$t/many"
(cd "$t/many" && touch $(seq -f 'f%g' 0 4000))
node -e 'const fs=require("fs");fs.writeFileSync(process.argv[1],JSON.stringify({open:Array.from({length:4001},(_, i)=>process.argv[2]+"/f"+i)}))' \
  "$t/many.json" "$t/many"
check "open pick of 4001 files" "4001" "$(ctl --answers "$t/many.json" native_pick_open '{"options":{"multiple":true}}' | grep -o '"path"' | wc -l)"
check "grant file keeps 4000" "4000 1" \
  "$(node -e 'const g=JSON.parse(require("fs").readFileSync(process.argv[1]));console.log(g.files.length,g.folders.length)' "$data/native-file-grants.json")"
check "grant file mode" "600" "$(stat -c %a "$data/native-file-grants.json")"
check "oldest pick dropped" '{"ok":false}' "$(ctl native_access "$(path_arg "$t/many/f0")")"
check "newest pick kept" '{"ok":true}' "$(ctl native_access "$(path_arg "$t/many/f4000")")"
check "folder grant kept" '{"ok":true}' "$(ctl native_access "$(path_arg "$t/Art/doc.zarv")")"

# A save pick completes the name from the filter and asks before replacing.
printf 'x' > "$t/Art/report.pdf"
printf '{"save":"%s/Art/report","confirm":false}' "$t" > "$t/save.json"
check "declined replacement" '{"ok":null}' \
  "$(ctl --answers "$t/save.json" native_pick_save '{"options":{"filters":[{"name":"PDF","extensions":["pdf"]}]}}')"
printf '{"save":"%s/Art/report","confirm":true}' "$t" > "$t/save.json"
check "accepted replacement" "{\"ok\":{\"name\":\"report.pdf\",\"path\":\"$t/Art/report.pdf\"}}" \
  "$(ctl --answers "$t/save.json" native_pick_save '{"options":{"filters":[{"name":"PDF","extensions":["pdf"]}]}}')"
printf '{"folder":"/"}' > "$t/root.json"
check "a whole drive is refused" '{"error":{"message":"Choose a folder, not a whole drive","name":"NotAllowedError"}}' \
  "$(ctl --answers "$t/root.json" native_pick_folder '{"options":{}}')"
check "no window, no dialog" "NotSupportedError" \
  "$(ctl native_pick_open '{"options":{}}' | sed -n 's/.*"name":"\([A-Za-z]*\)".*/\1/p')"

# Where dialogs start: in a chosen folder or beside a chosen file, else for project files in
# the Documents folder's Zarv folder, made when missing.
mkdir -p "$t/home/Docs" "$t/config"
printf 'XDG_DOCUMENTS_DIR="$HOME/Docs"\n' > "$t/config/user-dirs.dirs"
printf '{"log":"%s/dialogs.log"}' "$t" > "$t/log.json"
HOME="$t/home" XDG_CONFIG_HOME="$t/config" ctl --answers "$t/log.json" native_pick_save \
  '{"options":{"filters":[{"name":"Zarv document","extensions":["zarv"]}],"fileName":"Untitled.zarv"}}' >/dev/null
ctl --answers "$t/log.json" native_pick_open "{\"options\":{\"startIn\":\"$t/Art/doc.zarv\",\"title\":\"Find\"}}" >/dev/null
ctl --answers "$t/log.json" native_pick_open "{\"options\":{\"startIn\":\"$t/S\"}}" >/dev/null
check "save starts in Documents/Zarv" "$t/home/Docs/Zarv|$t/Art||" \
  "$(node -e 'const l=require("fs").readFileSync(process.argv[1],"utf8").trim().split("\n").map(JSON.parse);console.log(l.map(r=>r.startIn).join("|")+"|")' "$t/dialogs.log")"
check "the Zarv folder is made" "yes" "$([ -d "$t/home/Docs/Zarv" ] && echo yes)"

# The Downloads folder, but never the home folder the desktop names when it has none.
mkdir -p "$t/home/Downloads" "$t/config"
dl() { HOME="$t/home" XDG_CONFIG_HOME="$t/config" ctl native_downloads_folder; }
printf 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n' > "$t/config/user-dirs.dirs"
check "downloads folder" "{\"ok\":{\"name\":\"Downloads\",\"path\":\"$t/home/Downloads\"}}" "$(dl)"
printf 'XDG_DOWNLOAD_DIR="$HOME/"\n' > "$t/config/user-dirs.dirs"
check "downloads as the home folder" '{"error":{"message":"The file or folder was not found","name":"NotFoundError"}}' "$(dl)"
printf 'XDG_DOWNLOAD_DIR="%s"\n' "$t" > "$t/config/user-dirs.dirs"
check "downloads above the home folder" "NotFoundError" "$(dl | sed -n 's/.*"name":"\([A-Za-z]*\)".*/\1/p')"

[ $failures -eq 0 ] && echo "all native file checks passed"
[ $failures -eq 0 ] || cat "$t/stderr"
exit $((failures > 0))
