#!/usr/bin/env bash
# The agent prints into a real spooler: a private cupsd with a RAW queue and a
# PDF queue (tests/rig). Runs the agent as the supervisor, then from outside:
# printers and the default flag, RAW x3 byte for byte, a PNG at 100 mm checked
# on the rendered page, a tall PNG over several pages, an unknown printer, a
# second agent, and the service process killed and started again.
# Usage: print_e2e.sh windows|linux AGENT
set -uo pipefail
os=$1 agent=$2
here=$(cd "$(dirname "$0")" && pwd)
fixtures=$here/../fixtures
source "$here/lib.sh"

with_rig
agent_places "$os" "$agent"
rm -f "$log"
start_agent "$os" "$agent"
wait_hello || fail "no answer on /v1/hello"
key=$(key_of "$keyfile")
api() { curl -s --max-time 60 -H "X-QV-Key: $key" "$@"; }
print() { api --data-binary @"$1" http://127.0.0.1:17890/v1/print; }

# 1. The queues, and the default printer as CUPS has it.
printers=$(api http://127.0.0.1:17890/v1/printers)
[[ $printers == *'"name":"qv-raw"'*'"default":true'* && $printers == *'"name":"qv-pdf"'* ]] ||
  fail "printers said: $printers"
[[ $printers == *'"name":"qv-pdf",'*'"default":false'* ]] || fail "qv-pdf should not be the default: $printers"

# 2. RAW bytes, three copies, to the RAW queue.
head -c 300000 /dev/urandom >"$work/raw.bin"
printf '{"printer":"qv-raw","doc":"e2e-raw","copies":3,"raw":"%s"}' "$(base64 -w 0 "$work/raw.bin")" >"$work/raw.json"
reply=$(print "$work/raw.json")
[[ $reply == '{"ok":true}' || $reply == '{"ok":true,"queued":true}' ]] || fail "RAW print said: $reply"
out=""
for _ in $(seq 1 100); do
  out=$(grep -lx 'e2e-raw' "$rig"/out/*.title 2>/dev/null | head -1)
  [[ -n $out && -f ${out%.title}.bin ]] && break
  sleep 0.2
done
[[ -n $out ]] || fail "no job titled e2e-raw reached the backend (reply $reply; jobs: $(lpstat -W all -o 2>&1 | tr "\n" " "); $(grep -v "^[ID]" "$rig/log/error_log" | tail -5))"
cat "$work/raw.bin" "$work/raw.bin" "$work/raw.bin" >"$work/raw3.bin"
cmp -s "$work/raw3.bin" "${out%.title}.bin" || fail "the backend's data differs from the bytes sent three times"

# 3. A PNG with transparency at 100 mm to the PDF queue.
printf '{"printer":"qv-pdf","doc":"e2e-label","mm":100,"png":"%s"}' "$(base64 -w 0 "$fixtures/e2e-label.png")" >"$work/label.json"
reply=$(print "$work/label.json")
[[ $reply == '{"ok":true}' || $reply == '{"ok":true,"queued":true}' ]] || fail "PNG print said: $reply"
pdf_of() {
  local f=""
  for _ in $(seq 1 150); do
    f=$(ls "$rig"/pdf/"$1"_*.pdf 2>/dev/null | head -1)
    [[ -n $f ]] && pdfinfo "$f" >/dev/null 2>&1 && break
    f=""
    sleep 0.2
  done
  echo "$f"
}
pdf=$(pdf_of e2e-label)
[[ -n $pdf ]] || fail "no PDF for e2e-label"
[[ $(pdfinfo "$pdf" | sed -n 's/^Pages: *//p') == 1 ]] || fail "e2e-label is not one page"
# The printable area of the queue's default page, in points from the top left.
ppd=$rig/etc/ppd/qv-pdf.ppd
size=$(sed -n 's/^\*DefaultPageSize: *//p' "$ppd")
read -r x0 y0 x1 y1 < <(sed -n "s/^\*ImageableArea $size\/[^:]*: *\"\(.*\)\"/\1/p" "$ppd")
read -r pw ph < <(sed -n "s/^\*PaperDimension $size\/[^:]*: *\"\(.*\)\"/\1/p" "$ppd")
pdftoppm -r 72 -f 1 -l 1 "$pdf" "$work/page"
python3 "$here/ppm_check.py" "$work"/page*.ppm "$x0" "$(python3 -c "print($ph - $y1)")" || fail "the printed page is wrong"
# The page is the queue's, not the agent's A4 fallback.
read -r w h < <(pdfinfo "$pdf" | sed -n 's/^Page size: *\([0-9.]*\) x \([0-9.]*\) pts.*/\1 \2/p')
[[ $(printf '%.0f %.0f' "$w" "$h") == "$pw $ph" ]] ||
  fail "e2e-label's page is $(pdfinfo "$pdf" | grep 'Page size'), not the queue's $size ($pw x $ph)"

# 4. A tall image: one page per band.
printf '{"printer":"qv-pdf","doc":"e2e-tall","mm":100,"png":"%s"}' "$(base64 -w 0 "$fixtures/e2e-tall.png")" >"$work/tall.json"
reply=$(print "$work/tall.json")
[[ $reply == '{"ok":true}' || $reply == '{"ok":true,"queued":true}' ]] || fail "tall PNG print said: $reply"
pdf=$(pdf_of e2e-tall)
[[ -n $pdf ]] || fail "no PDF for e2e-tall"
dpi=$(sed -n 's/^\*DefaultResolution: *\([0-9]*\)dpi.*/\1/p' "$ppd")
want=$(python3 -c "
import math
dpi=$dpi; vert=round(($y1-$y0)/72*dpi); horz=round(($x1-$x0)/72*dpi)
pw=int(100/25.4*dpi); pw=horz if pw<=0 or pw>=horz else pw
scale=pw/100*dpi/dpi; rows=int(vert/scale)
print(math.ceil(1500/rows))")
got=$(pdfinfo "$pdf" | sed -n 's/^Pages: *//p')
[[ $got == "$want" ]] || fail "e2e-tall has $got pages, want $want"

# 5. An unknown printer: not_found, and nothing logged.
before=$(wc -l <"$log")
reply=$(api --data-binary '{"printer":"no such printer","raw":"QQ=="}' http://127.0.0.1:17890/v1/print)
[[ $reply == '{"ok":false,"error":"not_found"}' ]] || fail "unknown printer said: $reply"
[[ $(wc -l <"$log") == "$before" ]] || fail "the unknown printer was logged"

# 6. A second agent stops at once with its stop line.
timeout 60 bash -c "source '$here/lib.sh'; run_agent '$os' '$agent'"
rc=$?
[[ $rc -eq 0 ]] || fail "a second agent ended with $rc"
grep -q ' another agent is already running - supervisor stops$' "$log" || fail "no stop line"

# 7. The default printer changes in CUPS; the service process is killed and
#    the new one, started by the supervisor, sees the new default.
lpadmin -d qv-pdf
pkill -KILL -f -- "$child_pattern" || fail "no service process to kill"
sleep 1
wait_hello || fail "no new service process"
printers=$(api http://127.0.0.1:17890/v1/printers)
[[ $printers == *'"name":"qv-pdf",'*'"default":true'* ]] || fail "the new default is not seen: $printers"
echo ok
