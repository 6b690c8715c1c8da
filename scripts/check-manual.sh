#!/usr/bin/env bash
# Draws the pilot's manual (addon/Doc/Karvo.html, laid out as in the add-on
# package: Doc/Karvo.html with its pictures in Doc/images/) in headless
# Chromium at a 1200x900 window, keeps a screenshot, and fails when any
# element reaches past the manual's text column (the body's content box) or
# the page is wider than the window.
# Usage: scripts/check-manual.sh [OUT]   (default build/manual-check; the
# screenshot is OUT/manual-1200.png)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/manual-check}"
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$browser" ]; then
  echo "check-manual: chromium not found (scripts/setup-debian.sh installs it)" >&2
  exit 1
fi
rm -rf "$out"
mkdir -p "$out/Doc/images" "$out/profile"
out=$(cd "$out" && pwd)
cp addon/Doc/Karvo.html "$out/Doc/"
cp docs/images/*.png "$out/Doc/images/"

# The same page with a script at its end that lists what overflows.
probe='<script>
(function () {
  var body = document.body, cs = getComputedStyle(body), b = body.getBoundingClientRect();
  var right = b.right - parseFloat(cs.paddingRight), width = document.documentElement.clientWidth;
  var bad = [];
  if (document.documentElement.scrollWidth > width)
    bad.push("page " + document.documentElement.scrollWidth + " px wide in a " + width + " px window");
  body.querySelectorAll("*").forEach(function (e) {
    if (e.tagName === "SCRIPT" || e.id === "overflow-report") return;
    var r = e.getBoundingClientRect();
    if (r.width > 0 && r.right > right + 0.5)
      bad.push(e.tagName.toLowerCase() + " reaches " + Math.round(r.right) + " px, the column ends at " +
               Math.round(right) + " px: " + (e.textContent || "").replace(/\s+/g, " ").trim().slice(0, 70));
  });
  var pre = document.createElement("pre");
  pre.id = "overflow-report";
  pre.textContent = "OVERFLOW-" + "BEGIN\n" + bad.join("\n") + "\nOVERFLOW-" + "END";
  document.documentElement.appendChild(pre);
})();
</script>'
python3 - "$out/Doc/Karvo.html" "$out/Doc/probe.html" "$probe" <<'PY'
import sys
src, dst, probe = sys.argv[1:4]
html = open(src, encoding="utf-8").read()
open(dst, "w", encoding="utf-8").write(html.replace("</body>", probe + "\n</body>"))
PY

flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars --window-size=1200,900)
timeout 120 "$browser" "${flags[@]}" --user-data-dir="$out/profile" \
  --screenshot="$out/manual-1200.png" "file://$out/Doc/Karvo.html" >"$out/chromium.log" 2>&1
rm -rf "$out/profile"; mkdir -p "$out/profile"
timeout 120 "$browser" "${flags[@]}" --user-data-dir="$out/profile" \
  --dump-dom "file://$out/Doc/probe.html" >"$out/dom.html" 2>>"$out/chromium.log"
rm -rf "$out/profile"
report=$(sed -n '/OVERFLOW-BEGIN/,/OVERFLOW-END/p' "$out/dom.html" | sed '1d;$d' | sed '/^$/d')
if ! grep -q OVERFLOW-END "$out/dom.html"; then
  echo "check-manual: the page's check did not run (see $out/chromium.log)" >&2
  exit 1
fi
if [ -n "$report" ]; then
  echo "check-manual: the manual overflows its column at 1200 px (screenshot: $out/manual-1200.png):" >&2
  echo "$report" | sed 's/&gt;/>/g; s/&lt;/</g; s/&amp;/\&/g; s/^/  /' >&2
  exit 1
fi
echo "check-manual: nothing overflows at 1200 px (screenshot: $out/manual-1200.png)"
