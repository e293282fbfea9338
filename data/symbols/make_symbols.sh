#!/bin/sh
# Renders the point-of-interest pictures (named by kind) from the CC0 symbols of Debian's
# openstreetmap-carto-common, and the route marking pictures (named by marking) from the
# small SVGs drawn here. Needs openstreetmap-carto-common and librsvg2-bin; run once, the
# PNGs are committed.
set -e
cd "$(dirname "$0")"
src=/usr/share/openstreetmap-carto-common/symbols
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# kind, carto picture (or own: drawing), colour
while read -r kind file colour; do
    [ -z "$kind" ] && continue
    printf 'path, circle, rect, polygon, ellipse { fill: %s; }\n' "$colour" > "$tmp/style.css"
    case "$file" in
    own:give_way)
        printf '<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14"><polygon points="1,2 13,2 7,12.5" style="fill:#ffffff;stroke:#d00000;stroke-width:2"/></svg>' > "$tmp/in.svg"
        rsvg-convert -h 120 "$tmp/in.svg" -o "$kind.png"
        continue ;;
    own:stop)
        printf '<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14"><polygon points="4.5,1 9.5,1 13,4.5 13,9.5 9.5,13 4.5,13 1,9.5 1,4.5" style="fill:#d00000;stroke:#ffffff;stroke-width:1"/></svg>' > "$tmp/in.svg"
        rsvg-convert -h 120 "$tmp/in.svg" -o "$kind.png"
        continue ;;
    own:tree)
        printf '<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14"><rect x="6" y="8" width="2" height="5.5" style="fill:#6b4a1f"/><circle cx="7" cy="6" r="5" style="fill:#2d7a2d"/></svg>' > "$tmp/in.svg"
        rsvg-convert -h 120 "$tmp/in.svg" -o "$kind.png"
        continue ;;
    esac
    rsvg-convert -h 120 -s "$tmp/style.css" "$src/$file" -o "$kind.png"
done <<'LIST'
10 own:give_way -
11 own:give_way -
12 own:stop -
13 own:stop -
14 highway/traffic_light.svg #404040
15 highway/traffic_light.svg #404040
21 amenity/parking.svg #0092da
22 highway/bus_stop.svg #0092da
30 amenity/fuel.svg #c77400
31 shop/supermarket.svg #ac39ac
32 shop/bakery.svg #ac39ac
35 own:tree -
36 tourism/picnic.svg #734a08
37 square.svg #666666
38 amenity/shelter.svg #734a08
39 tourism/board.svg #734a08
40 tourism/map.svg #734a08
42 amenity/cafe.svg #c77400
43 amenity/pub.svg #c77400
44 historic/memorial.svg #734a08
45 historic/castle.svg #734a08
47 man_made/tower_observation.svg #555555
50 amenity/restaurant.svg #c77400
51 amenity/fast_food.svg #c77400
52 amenity/place_of_worship.svg #000000
53 historic/archaeological_site.svg #734a08
57 man_made/generator_wind.svg #555555
60 tourism/viewpoint.svg #734a08
61 natural/cave.svg #000000
62 barrier/gate.svg #3f3f3f
64 tourism/guidepost.svg #734a08
70 natural/spring.svg #0092da
71 natural/waterfall.svg #0092da
LIST

# Route markings: a white square with a coloured bar, dot, cross or triangle.
mark() { # name, shape, colour
    case "$2" in
    bar) shape='<rect x="1" y="5" width="12" height="4"/>' ;;
    dot) shape='<circle cx="7" cy="7" r="3.5"/>' ;;
    cross) shape='<polygon points="5.5,1.5 8.5,1.5 8.5,5.5 12.5,5.5 12.5,8.5 8.5,8.5 8.5,12.5 5.5,12.5 5.5,8.5 1.5,8.5 1.5,5.5 5.5,5.5"/>' ;;
    triangle) shape='<polygon points="7,2 12.5,12 1.5,12"/>' ;;
    gr) shape='<rect x="1" y="3" width="12" height="3.5" style="fill:#ffffff;stroke:#888888;stroke-width:0.5"/><rect x="1" y="7.5" width="12" height="3.5"/>' ;;
    esac
    printf '<svg xmlns="http://www.w3.org/2000/svg" width="14" height="14" viewBox="0 0 14 14"><rect x="0.5" y="0.5" width="13" height="13" style="fill:#ffffff;stroke:#333333;stroke-width:1"/><g style="fill:%s">%s</g></svg>' "$3" "$shape" > "$tmp/in.svg"
    rsvg-convert -h 120 "$tmp/in.svg" -o "Heide/$1.png"
}
for c in "Roter:#d00000" "Blauer:#0040d0" "Gelber:#e8c800" "Grüner:#00a000" "Schwarzer:#000000"; do
    n=${c%%:*}; col=${c#*:}
    mark "$n Strich" bar "$col"
done
for c in "Roter:#d00000" "Blauer:#0040d0" "Gelber:#e8c800" "Grüner:#00a000"; do
    n=${c%%:*}; col=${c#*:}
    mark "$n Punkt" dot "$col"
    mark "${n%er}es Kreuz" cross "$col"
done
mark "GR 11" gr "#d00000"
mark "GR 7" gr "#d00000"
mark "CGR-7" gr "#d00000"
mark "HRP" gr "#d00000"
mark "European Walking Route E4" gr "#0040d0"
