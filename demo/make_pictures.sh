#!/usr/bin/env bash
# Draws the demo web server's banner (www/zhongduan/banner.jpg), deliberately unlike the
# program's own fallback banner so that the demo shows which one was loaded. The result is
# committed; run this again after changing the drawing. Needs `convert` and fonts-wqy-zenhei.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
font=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc
[ -f "$font" ] || { echo "make_pictures: $font missing (apt-get install fonts-wqy-zenhei)" >&2; exit 1; }
mkdir -p "$here/www/zhongduan"

convert -size 742x131 gradient:'#173A66-#2F6DB5' \
    -fill '#ffffff18' -draw "circle 640,30 640,150" -draw "circle 700,120 700,190" \
    -fill '#C99A2E' -draw "rectangle 36,92 196,96" \
    -fill white -font "$font" -pointsize 40 -annotate +36+64 '澜岳投顾' \
    -fill '#F4D58D' -pointsize 22 -annotate +230+62 '年末策略会 · 线上直播' \
    -fill '#DCE7F3' -pointsize 15 -annotate +230+92 '十二月每周四晚 19:30　会员登录客户端即可收看' \
    -strip -quality 88 "$here/www/zhongduan/banner.jpg"
echo "make_pictures: $here/www/zhongduan/banner.jpg written"
