#!/usr/bin/env python3
"""Draws the kit's artwork: the mascot's twenty poses and the "Cute..." illustrations, and the
symbol set, as small SVG files in src/DazEvizaUI/art/ and src/DazEvizaUI/symbols/.

The drawings are our own: a round hamster with a prop per pose. Run it again after a change:
    python3 tools/art/draw_art.py
"""
import os

ROOT = os.path.join(os.path.dirname(__file__), "..", "..", "src", "DazEvizaUI")
FUR, FUR_DARK, BELLY, BLUSH, INK = "#F2A65A", "#D9833A", "#FFE9CC", "#FF8FB1", "#2A1B4D"
BRAND, SUN, MINT, CHERRY, SKY, LILAC = "#6B4EFF", "#FFCF3F", "#22C98E", "#FF4F6E", "#3DB7F0", "#F1E8FF"


def svg(body, size=200):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size}" height="{size}" '
            f'viewBox="0 0 {size} {size}">{body}</svg>\n')


def eyes(kind="open"):
    if kind == "closed":
        return (f'<path d="M72 92 q8 7 16 0" stroke="{INK}" stroke-width="4" fill="none" stroke-linecap="round"/>'
                f'<path d="M112 92 q8 7 16 0" stroke="{INK}" stroke-width="4" fill="none" stroke-linecap="round"/>')
    if kind == "happy":
        return (f'<path d="M72 96 q8 -9 16 0" stroke="{INK}" stroke-width="4" fill="none" stroke-linecap="round"/>'
                f'<path d="M112 96 q8 -9 16 0" stroke="{INK}" stroke-width="4" fill="none" stroke-linecap="round"/>')
    return (f'<circle cx="80" cy="92" r="7" fill="{INK}"/><circle cx="120" cy="92" r="7" fill="{INK}"/>'
            '<circle cx="82" cy="89" r="2.4" fill="#fff"/><circle cx="122" cy="89" r="2.4" fill="#fff"/>')


def mouth(kind="smile"):
    if kind == "o":
        return f'<ellipse cx="100" cy="114" rx="5" ry="6" fill="{INK}"/>'
    if kind == "flat":
        return f'<path d="M94 114 h12" stroke="{INK}" stroke-width="3" stroke-linecap="round"/>'
    return f'<path d="M92 110 q4 6 8 0 q4 6 8 0" stroke="{INK}" stroke-width="3" fill="none" stroke-linecap="round"/>'


def hamster(eye="open", mo="smile", body_only=False):
    parts = [
        f'<ellipse cx="100" cy="128" rx="66" ry="58" fill="{FUR}"/>',
        f'<circle cx="56" cy="58" r="16" fill="{FUR}"/><circle cx="56" cy="58" r="9" fill="{BLUSH}"/>',
        f'<circle cx="144" cy="58" r="16" fill="{FUR}"/><circle cx="144" cy="58" r="9" fill="{BLUSH}"/>',
        f'<ellipse cx="100" cy="96" rx="58" ry="50" fill="{FUR}"/>',
        f'<ellipse cx="100" cy="146" rx="42" ry="36" fill="{BELLY}"/>',
        f'<ellipse cx="100" cy="112" rx="30" ry="20" fill="{BELLY}"/>',
        f'<ellipse cx="64" cy="108" rx="11" ry="7" fill="{BLUSH}" opacity="0.7"/>',
        f'<ellipse cx="136" cy="108" rx="11" ry="7" fill="{BLUSH}" opacity="0.7"/>',
        eyes(eye),
        f'<ellipse cx="100" cy="104" rx="5" ry="3.5" fill="{CHERRY}"/>',
        mouth(mo),
        f'<ellipse cx="72" cy="182" rx="14" ry="7" fill="{FUR_DARK}"/><ellipse cx="128" cy="182" rx="14" ry="7" fill="{FUR_DARK}"/>',
    ]
    return "".join(parts)


def paw(x, y):
    return f'<ellipse cx="{x}" cy="{y}" rx="12" ry="10" fill="{FUR_DARK}"/>'


POSES = {
    "Wave": hamster() + paw(160, 70) + f'<path d="M172 50 q8 6 4 14 M180 44 q10 8 6 18" stroke="{BRAND}" stroke-width="3" fill="none" stroke-linecap="round"/>',
    "Celebrate": hamster("happy") + f'<path d="M86 44 L100 6 L114 44 Z" fill="{BRAND}"/><circle cx="100" cy="6" r="6" fill="{SUN}"/>'
        + "".join(f'<rect x="{x}" y="{y}" width="8" height="4" fill="{c}" transform="rotate({r} {x} {y})"/>'
                  for x, y, c, r in [(24, 30, SUN, 20), (170, 24, MINT, -30), (30, 140, CHERRY, 45), (172, 130, SKY, 10), (150, 12, BLUSH, 60)]),
    "Crown": hamster() + f'<path d="M66 48 L74 18 L88 38 L100 12 L112 38 L126 18 L134 48 Z" fill="{SUN}" stroke="#D9A514" stroke-width="3"/>',
    "Goldkey": hamster("happy") + f'<circle cx="160" cy="130" r="14" fill="none" stroke="{SUN}" stroke-width="7"/><rect x="116" y="126" width="32" height="8" fill="{SUN}"/><rect x="120" y="134" width="6" height="10" fill="{SUN}"/>',
    "Key": hamster() + f'<circle cx="160" cy="130" r="14" fill="none" stroke="#9A94B5" stroke-width="7"/><rect x="116" y="126" width="32" height="8" fill="#9A94B5"/><rect x="120" y="134" width="6" height="10" fill="#9A94B5"/>',
    "Phone": hamster() + f'<rect x="140" y="96" width="34" height="58" rx="7" fill="{INK}"/><rect x="145" y="103" width="24" height="40" rx="3" fill="{SKY}"/>' + paw(146, 150),
    "Thumbs": hamster("happy") + f'<rect x="150" y="110" width="24" height="26" rx="8" fill="{FUR_DARK}"/><rect x="156" y="88" width="10" height="28" rx="5" fill="{FUR_DARK}"/>',
    "Laptop": hamster() + f'<rect x="52" y="132" width="96" height="50" rx="6" fill="#B9AEDC"/><rect x="40" y="178" width="120" height="10" rx="4" fill="#6E6590"/><circle cx="100" cy="157" r="6" fill="#fff"/>',
    "Think": hamster("open", "flat") + f'<circle cx="160" cy="40" r="16" fill="{LILAC}"/><circle cx="140" cy="64" r="7" fill="{LILAC}"/><circle cx="130" cy="78" r="4" fill="{LILAC}"/>' + paw(112, 124),
    "Sleep": hamster("closed", "flat") + f'<text x="146" y="46" font-family="sans-serif" font-size="26" font-weight="bold" fill="{BRAND}">z</text><text x="164" y="28" font-family="sans-serif" font-size="18" font-weight="bold" fill="{BRAND}">z</text>',
    "Oops": hamster("open", "o") + f'<path d="M150 50 q10 16 0 22 q-10 -6 0 -22 Z" fill="{SKY}"/>',
    "Shades": hamster("open", "smile") + f'<rect x="64" y="82" width="30" height="18" rx="6" fill="{INK}"/><rect x="106" y="82" width="30" height="18" rx="6" fill="{INK}"/><rect x="92" y="87" width="16" height="4" fill="{INK}"/>',
    "Fancy": hamster("happy") + f'<path d="M80 172 L100 160 L120 172 L120 150 L100 160 L80 150 Z" fill="{BRAND}"/><circle cx="120" cy="92" r="12" fill="none" stroke="{SUN}" stroke-width="3"/>',
    "Scissors": hamster() + f'<circle cx="150" cy="150" r="9" fill="none" stroke="{CHERRY}" stroke-width="5"/><circle cx="170" cy="138" r="9" fill="none" stroke="{CHERRY}" stroke-width="5"/><path d="M156 143 L186 110 M164 134 L176 100" stroke="#9A94B5" stroke-width="5" stroke-linecap="round"/>',
    "Heart": hamster("happy") + f'<path d="M100 60 c-10 -16 -34 -6 -22 12 l22 20 l22 -20 c12 -18 -12 -28 -22 -12 Z" fill="{CHERRY}" transform="translate(60 -40) scale(0.8)"/>',
    "Splash": hamster("closed", "o") + "".join(f'<path d="M{x} {y} q8 12 0 18 q-8 -6 0 -18 Z" fill="{SKY}"/>' for x, y in [(30, 60), (170, 50), (22, 120), (178, 110)]),
    "Bug": hamster("open", "o") + f'<ellipse cx="160" cy="150" rx="16" ry="12" fill="{MINT}"/><circle cx="174" cy="142" r="6" fill="{INK}"/><path d="M150 160 l-6 8 M160 162 l0 9 M170 160 l6 8" stroke="{INK}" stroke-width="3"/>',
    "Mic": hamster() + f'<rect x="148" y="96" width="20" height="34" rx="10" fill="{BRAND}"/><rect x="155" y="130" width="6" height="26" fill="#6E6590"/>' + paw(152, 136),
    "Peek": f'<g transform="translate(0 50)">{hamster()}</g><rect x="0" y="160" width="200" height="40" fill="{LILAC}"/>' + paw(70, 160) + paw(130, 160),
    "Face": f'<g transform="translate(-20 -10) scale(1.2)">{hamster()}</g>',
}

CUTE = {
    "CuteFailed": f'<circle cx="100" cy="100" r="80" fill="{LILAC}"/><path d="M64 64 L136 136 M136 64 L64 136" stroke="{CHERRY}" stroke-width="18" stroke-linecap="round"/>',
    "CuteTyping": f'<rect x="20" y="60" width="160" height="90" rx="18" fill="{LILAC}"/>' + "".join(
        f'<rect x="{34 + 28 * i}" y="{74 + 24 * j}" width="20" height="16" rx="4" fill="{BRAND}"/>' for i in range(5) for j in range(2)) + f'<rect x="56" y="124" width="88" height="14" rx="5" fill="{BRAND}"/>',
    "CuteProcessing": f'<circle cx="100" cy="100" r="80" fill="{LILAC}"/>' + "".join(
        f'<circle cx="{100 + 50 * c}" cy="{100 + 50 * s}" r="12" fill="{BRAND}" opacity="{o}"/>' for c, s, o in [(1, 0, 1), (0, 1, 0.8), (-1, 0, 0.6), (0, -1, 0.4)]),
    "CuteFixes": f'<circle cx="100" cy="100" r="80" fill="{LILAC}"/><path d="M100 40 L112 88 L160 100 L112 112 L100 160 L88 112 L40 100 L88 88 Z" fill="{SUN}"/>',
    "CuteDone": f'<circle cx="100" cy="100" r="80" fill="{MINT}"/><path d="M60 104 L88 132 L142 72" stroke="#fff" stroke-width="18" fill="none" stroke-linecap="round" stroke-linejoin="round"/>',
    "CuteListening": f'<circle cx="100" cy="100" r="80" fill="{LILAC}"/><rect x="82" y="50" width="36" height="62" rx="18" fill="{BRAND}"/><path d="M66 100 q34 44 68 0" stroke="{BRAND}" stroke-width="8" fill="none"/><rect x="96" y="124" width="8" height="26" fill="{BRAND}"/>',
}

# Symbols: black shapes on a 24-unit grid, tinted when drawn.
SYMBOLS = {
    "arrow.down.circle.fill": '<circle cx="12" cy="12" r="11"/><path d="M12 5 v10 M7 11 l5 5 l5 -5" stroke="#fff" stroke-width="2.4" fill="none" stroke-linecap="round" stroke-linejoin="round"/>',
    "app.dashed": '<rect x="2.5" y="2.5" width="19" height="19" rx="5" fill="none" stroke="#000" stroke-width="2" stroke-dasharray="3 2.4"/>',
    "gearshape.fill": '<circle cx="12" cy="12" r="7"/>' + "".join(
        f'<rect x="10.5" y="1" width="3" height="5" rx="1" transform="rotate({a} 12 12)"/>' for a in range(0, 360, 45)) + '<circle cx="12" cy="12" r="3" fill="#fff"/>',
    "sparkles": '<path d="M10 2 L12 9 L19 11 L12 13 L10 20 L8 13 L1 11 L8 9 Z"/><path d="M19 14 L20 17 L23 18 L20 19 L19 22 L18 19 L15 18 L18 17 Z"/>',
    "keyboard": '<rect x="1" y="5" width="22" height="14" rx="3"/>' + "".join(
        f'<rect x="{3.5 + 3.5 * i}" y="8" width="2.2" height="2.2" fill="#fff"/>' for i in range(5)) + '<rect x="6" y="14" width="12" height="2.2" fill="#fff"/>',
    "bell.fill": '<path d="M12 2 a6 6 0 0 1 6 6 v5 l2 3 H4 l2 -3 V8 a6 6 0 0 1 6 -6 Z"/><circle cx="12" cy="19.5" r="2.5"/>',
    "xmark": '<path d="M5 5 L19 19 M19 5 L5 19" stroke="#000" stroke-width="3" stroke-linecap="round"/>',
    "checkmark": '<path d="M4 13 L9.5 18 L20 6" stroke="#000" stroke-width="3" fill="none" stroke-linecap="round" stroke-linejoin="round"/>',
    "moon.fill": '<path d="M15 2 a10 10 0 1 0 7 14 a8 8 0 0 1 -7 -14 Z"/>',
    "arrow.right": '<path d="M3 12 H19 M13 5.5 L19.5 12 L13 18.5" stroke="#000" stroke-width="3" fill="none" stroke-linecap="round" stroke-linejoin="round"/>',
    "power": '<path d="M12 2 v9" stroke="#000" stroke-width="2.6" stroke-linecap="round"/><path d="M6.5 6 a8 8 0 1 0 11 0" stroke="#000" stroke-width="2.6" fill="none" stroke-linecap="round"/>',
}


def main():
    for folder in ("art", "symbols"):
        os.makedirs(os.path.join(ROOT, folder), exist_ok=True)
    for name, body in POSES.items():
        open(os.path.join(ROOT, "art", f"Zeziz{name}.svg"), "w").write(svg(body))
    for name, body in CUTE.items():
        open(os.path.join(ROOT, "art", f"{name}.svg"), "w").write(svg(body))
    for name, body in SYMBOLS.items():
        open(os.path.join(ROOT, "symbols", f"{name}.svg"), "w").write(svg(body, 24))


if __name__ == "__main__":
    main()
