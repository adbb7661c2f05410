#!/usr/bin/env bash
# Draws the pictures the program expects beside it (resources/program/) with ImageMagick.
# The results are committed; run this again after changing a drawing. Needs `convert` (imagemagick)
# and the CJK font of fonts-wqy-zenhei.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out=$here/program
font=/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc
[ -f "$font" ] || { echo "make_pictures: $font missing (apt-get install fonts-wqy-zenhei)" >&2; exit 1; }
command -v convert >/dev/null || { echo "make_pictures: convert missing (apt-get install imagemagick)" >&2; exit 1; }
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Colours of the skin: dark slate text, light blue-grey panels, one blue accent.
slate='#2B354D'
panel='#ECF3F6'
blue='#2F6DB5'
deepblue='#1E4C86'
green='#2E9E4F'
red='#D23A2E'
gold='#C99A2E'

# PNGs without time stamps, so that drawing again gives the same bytes.
save_png() { # target, then convert arguments producing the picture
    local target=$1
    shift
    convert "$@" -strip -define png:exclude-chunks=date,time "PNG32:$target"
}
# Icons are drawn at 4x and scaled down, which gives smooth edges at 16 and 20 pixels.
icon() { # size, target, draw arguments on a 4x transparent canvas
    local size=$1 target=$2
    shift 2
    local big=$((size * 4))
    save_png "$target" -size "${big}x${big}" xc:none "$@" -filter Lanczos -resize "${size}x${size}"
}

# --- loading.gif: 800 x 100, a block sliding along a track, on a light background -----------------
# No pure black anywhere: the loading window draws pure black as transparent.
frames=()
for i in $(seq 0 15); do
    x=$((140 + i * 32))
    f=$tmp/load_$i.gif
    convert -size 800x100 xc:"$panel" \
        -fill '#D5E1EA' -draw "roundrectangle 140,44 660,56 6,6" \
        -fill "$blue" -draw "roundrectangle $x,44 $((x + 120 > 660 ? 660 : x + 120)),56 6,6" \
        -fill "$deepblue" -draw "circle $((x + 60 > 660 ? 660 : x + 60)),50 $((x + 60 > 660 ? 660 : x + 60)),58" \
        "$f"
    frames+=("$f")
done
convert -delay 6 -loop 0 "${frames[@]}" -layers Optimize "$out/loading.gif"

# --- banner.jpg: 742 x 131, the local banner shown when the service's banner cannot be fetched -----
convert -size 742x131 gradient:'#F4F8FB-#D6E4EF' \
    -fill "$deepblue" -draw "rectangle 0,0 8,131" \
    -fill none -stroke '#B9CFE0' -strokewidth 2 -draw "polyline 430,110 480,86 520,96 570,58 610,70 660,34 720,40" \
    -stroke none -fill "$deepblue" -font "$font" -pointsize 46 -annotate +40+72 '澜岳投顾' \
    -fill "$slate" -pointsize 18 -annotate +44+106 '专业 · 稳健 · 陪伴 —— 您身边的投资顾问' \
    -strip -quality 88 "$out/banner.jpg"

# --- zhanbao.png: 160 x 216, cover picture of the weekly report --------------------------------
save_png "$out/zhanbao.png" -size 160x216 xc:'#FBFCFD' \
    -fill "$deepblue" -draw "rectangle 0,0 160,62" \
    -fill "$gold" -draw "rectangle 0,62 160,66" \
    -font "$font" -fill white -pointsize 30 -gravity north -annotate +0+14 '周战报' \
    -gravity northwest -fill "$slate" -pointsize 12 -annotate +14+80 '澜岳投顾 研究部' \
    -fill '#C7D5E0' -draw "rectangle 14,102 146,104" \
    -fill none -stroke "$blue" -strokewidth 2 -draw "polyline 16,170 40,150 62,158 86,128 110,136 144,108" \
    -stroke none -fill '#D9E5EE' -draw "rectangle 20,176 30,196" -draw "rectangle 44,168 54,196" \
    -draw "rectangle 68,180 78,196" -draw "rectangle 92,160 102,196" -draw "rectangle 116,170 126,196" \
    -fill "$slate" -pointsize 11 -gravity south -annotate +0+6 '本周市场回顾与展望' -gravity northwest \
    -fill none -stroke '#C7D5E0' -strokewidth 1 -draw "rectangle 0,0 159,215"

# --- none.png: 94 x 118, placeholder cover of an unpublished report -----------------------------
save_png "$out/none.png" -size 94x118 xc:'#F2F5F8' \
    -fill none -stroke '#C3CFDA' -strokewidth 1 -draw "rectangle 0,0 93,117" \
    -stroke '#C3CFDA' -strokewidth 2 -draw "rectangle 30,24 64,66" -draw "line 36,36 58,36" \
    -draw "line 36,46 58,46" -draw "line 36,56 52,56" \
    -stroke none -fill '#8C99A8' -font "$font" -pointsize 14 -gravity south -annotate +0+22 '交易内参'

# --- wen.png, da.png, jinggao.png: 20 x 20 marks of the answer page -----------------------------
icon 20 "$out/wen.png" -fill "$green" -draw "roundrectangle 2,2 77,77 14,14" \
    -fill white -font "$font" -pointsize 56 -gravity center -annotate +0+2 '问'
icon 20 "$out/da.png" -fill "$blue" -draw "roundrectangle 2,2 77,77 14,14" \
    -fill white -font "$font" -pointsize 56 -gravity center -annotate +0+2 '答'
icon 20 "$out/jinggao.png" -fill '#F0B429' -stroke '#B7791F' -strokewidth 3 \
    -draw "polygon 40,4 77,74 3,74" -stroke none \
    -fill '#3A2A00' -draw "roundrectangle 36,24 44,54 3,3" -draw "circle 40,64 40,69"

# --- lanyue.png (32) and lanyue64.png (64): the program's icon ----------------------------------
for s in 32 64; do
    name=lanyue.png
    [ "$s" -eq 64 ] && name=lanyue64.png
    S=$((s * 4))
    icon "$s" "$out/$name" -fill "$deepblue" -draw "roundrectangle 2,2 $((S - 3)),$((S - 3)) $((S / 6)),$((S / 6))" \
        -fill "$gold" -draw "polygon $((S * 8 / 100)),$((S * 92 / 100)) $((S * 38 / 100)),$((S * 64 / 100)) $((S * 52 / 100)),$((S * 76 / 100)) $((S * 70 / 100)),$((S * 56 / 100)) $((S * 92 / 100)),$((S * 92 / 100))" \
        -fill white -font "$font" -pointsize $((S * 48 / 100)) -gravity north -annotate +0+$((S * 4 / 100)) '澜'
done

# --- btnLogout.png, btnExit.png: 16 x 16 glyphs of the login panel ------------------------------
icon 16 "$out/btnLogout.png" -fill none -stroke "$slate" -strokewidth 6 \
    -draw "polyline 30,8 8,8 8,56 30,56" -stroke "$blue" -draw "line 22,32 56,32" \
    -draw "polyline 44,18 58,32 44,46"
icon 16 "$out/btnExit.png" -fill none -stroke "$red" -strokewidth 7 \
    -draw "arc 8,10 56,58 -50,230" -draw "line 32,4 32,30"

# --- ilMain0..6.png: 16 x 16 icons of the tray menu ----------------------------------------------
icon 16 "$out/ilMain0.png" -fill "$blue" -draw "circle 32,32 32,3" \
    -fill white -draw "rectangle 22,18 28,46" -draw "rectangle 36,18 42,46"
icon 16 "$out/ilMain1.png" -fill "$green" -draw "circle 32,32 32,3" \
    -fill none -stroke white -strokewidth 7 -draw "polyline 17,33 28,44 47,21"
icon 16 "$out/ilMain2.png" -fill white -stroke "$slate" -strokewidth 4 -draw "rectangle 4,8 60,56" \
    -fill "$blue" -stroke none -draw "rectangle 6,10 58,20" \
    -fill white -draw "rectangle 48,13 54,17"
icon 16 "$out/ilMain3.png" -fill '#DCEBFA' -stroke "$blue" -strokewidth 4 -draw "circle 32,32 32,4" \
    -fill none -draw "ellipse 32,32 12,28 0,360" -draw "line 4,32 60,32" \
    -draw "line 9,18 55,18" -draw "line 9,46 55,46"
icon 16 "$out/ilMain4.png" -fill "$blue" -draw "circle 32,32 32,3" \
    -fill white -draw "circle 32,17 32,12" -draw "roundrectangle 27,26 37,50 3,3"
icon 16 "$out/ilMain5.png" -fill none -stroke "$green" -strokewidth 7 -draw "arc 8,8 56,56 200,500" \
    -stroke none -fill "$green" -draw "polygon 14,4 30,20 6,26"
icon 16 "$out/ilMain6.png" -fill "$blue" -draw "circle 32,19 32,6" \
    -draw "ellipse 32,60 24,24 180,360"

# --- clapper.png: 80 x 80, the picture of every video in the list -------------------------------
save_png "$out/clapper.png" -size 320x320 xc:none \
    -fill "$slate" -draw "roundrectangle 30,130 290,290 16,16" \
    -fill '#E9EEF3' -draw "rectangle 50,170 270,270" \
    -fill "$blue" -draw "polygon 140,190 140,250 195,220" \
    -fill "$slate" -draw "polygon 26,118 280,48 292,92 38,162" \
    -fill white -draw "polygon 70,106 106,96 92,140 56,150" -draw "polygon 142,86 178,76 164,120 128,130" \
    -draw "polygon 214,66 250,56 236,100 200,110" \
    -fill "$slate" -draw "circle 40,142 40,128" \
    -filter Lanczos -resize 80x80

# --- img3.png: 309 x 32, a tab strip of the members' tabs shown to a visitor --------------------
# Tabs are 77 wide and 28 high (bottom aligned); the strip starts 1 pixel into the first tab,
# so its first 76 pixels show that tab cut off on the left.
args=(-size 309x32 xc:none -fill '#C9D6E1' -draw "rectangle 0,31 308,31")
x=-1
for cap in 股民学堂 交易课堂 交易内参 投顾在线; do
    args+=(-fill '#E3EBF1' -stroke '#B5C5D3' -strokewidth 1 -draw "roundrectangle $x,4 $((x + 76)),34 4,4"
        -stroke none -fill '#6D7A8C' -font "$font" -pointsize 12 -annotate "+$((x + 14))+23" "$cap"
        -fill '#8D9AAB' -draw "roundrectangle $((x + 64)),16 $((x + 70)),22 1,1"
        -fill none -stroke '#8D9AAB' -strokewidth 1 -draw "arc $((x + 64)),11 $((x + 70)),19 180,360" -stroke none)
    x=$((x + 77))
done
save_png "$out/img3.png" "${args[@]}"

# --- imBig2.png: 32 x 32, the picture of the ask button -----------------------------------------
icon 32 "$out/imBig2.png" -fill "$blue" -draw "roundrectangle 6,10 122,92 20,20" \
    -draw "polygon 30,88 30,120 62,90" \
    -fill white -font "$font" -pointsize 70 -gravity center -annotate +0-14 '?'

echo "make_pictures: pictures written to $out"
