#!/usr/bin/env python3
"""Writes src/banner_data.h: the 178 x 25 grey banner as packed XPM data.

The header is "178 25 -38 1": a negative colour count makes FLTK read the colour table
as one string of 38 x 4 bytes (pixel character, red, green, blue). The 38 grey levels run
from black to (192, 192, 192); level i is drawn with the character chr(ord('!') + i).
Run it from the repository's top directory after changing the picture.
"""

W, H, LEVELS = 178, 25, 38

# A 5 x 7 pixel font, just the letters of the banner.
FONT = {
    "V": ["X...X", "X...X", "X...X", "X...X", ".X.X.", ".X.X.", "..X.."],
    "O": [".XXX.", "X...X", "X...X", "X...X", "X...X", "X...X", ".XXX."],
    "R": ["XXXX.", "X...X", "X...X", "XXXX.", "X.X..", "X..X.", "X...X"],
    "T": ["XXXXX", "..X..", "..X..", "..X..", "..X..", "..X..", "..X.."],
    "I": [".XXX.", "..X..", "..X..", "..X..", "..X..", "..X..", ".XXX."],
    "L": ["X....", "X....", "X....", "X....", "X....", "X....", "XXXXX"],
    "A": [".XXX.", "X...X", "X...X", "XXXXX", "X...X", "X...X", "X...X"],
    "N": ["X...X", "XX..X", "X.X.X", "X..XX", "X...X", "X...X", "X...X"],
}
WORD, SCALE, GAP = "VORTILAN", 3, 2


def picture():
    # A soft horizontal gradient, lighter in the middle.
    rows = [[LEVELS - 1 - round(8 * abs(x - W / 2) / (W / 2)) for x in range(W)] for _ in range(H)]
    width = len(WORD) * (5 * SCALE + GAP) - GAP
    left, top = (W - width) // 2, (H - 7 * SCALE) // 2
    for n, letter in enumerate(WORD):
        for fy, line in enumerate(FONT[letter]):
            for fx, cell in enumerate(line):
                if cell != "X":
                    continue
                for dy in range(SCALE):
                    for dx in range(SCALE):
                        x = left + n * (5 * SCALE + GAP) + fx * SCALE + dx
                        y = top + fy * SCALE + dy
                        rows[y][x] = 4 + (y - top) // 3  # dark letters, shaded downwards
                        if x + 1 < W and y + 1 < H and rows[y + 1][x + 1] > 20:
                            rows[y + 1][x + 1] = 24  # a light shadow
    return rows


def c_char(ch):
    return {'"': '\\"', "\\": "\\\\", "?": "\\?"}.get(ch, ch)


def main():
    colours = ""
    for i in range(LEVELS):
        grey = round(i * 192 / (LEVELS - 1))
        colours += c_char(chr(ord("!") + i)) + ("\\%03o" % grey) * 3
    lines = [f'"{W} {H} -{LEVELS} 1",', f'"{colours}",']
    for row in picture():
        lines.append('"' + "".join(c_char(chr(ord("!") + v)) for v in row) + '",')
    lines[-1] = lines[-1].rstrip(",")
    with open("src/banner_data.h", "w") as out:
        out.write("// The banner \"VORTILAN\", 178 x 25 grey levels as packed XPM data.\n")
        out.write("// Written by tools/make_banner.py; change the picture there.\n")
        out.write("// clang-format off\n")
        out.write("static const char *idata_zek[] = {\n")
        out.write("\n".join(lines) + "\n};\n")


main()
