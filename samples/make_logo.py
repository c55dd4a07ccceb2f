#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the project's logo, the letters XBM in a double frame, as a plain
PBM (P1) on standard output: 64 x 32 pixels, 1 = black.

    python3 samples/make_logo.py > samples/xbm_logo.pbm
    xbmtool encode samples/xbm_logo.pbm samples/xbm_logo.xbm
"""

WIDTH, HEIGHT = 64, 32

# 5 x 7 letters, drawn three times their size.
FONT = {
    "X": ["X...X", "X...X", ".X.X.", "..X..", ".X.X.", "X...X", "X...X"],
    "B": ["XXXX.", "X...X", "X...X", "XXXX.", "X...X", "X...X", "XXXX."],
    "M": ["X...X", "XX.XX", "X.X.X", "X.X.X", "X...X", "X...X", "X...X"],
}
SCALE = 3
GAP = 3


def main():
    pixels = [[0] * WIDTH for _ in range(HEIGHT)]
    for y in range(HEIGHT):
        for x in range(WIDTH):
            outer = x in (0, WIDTH - 1) or y in (0, HEIGHT - 1)
            inner = (x in (2, WIDTH - 3) and 2 <= y <= HEIGHT - 3) or (
                y in (2, HEIGHT - 3) and 2 <= x <= WIDTH - 3)
            pixels[y][x] = 1 if outer or inner else 0

    text = "XBM"
    text_width = len(text) * 5 * SCALE + (len(text) - 1) * GAP
    left = (WIDTH - text_width) // 2
    top = (HEIGHT - 7 * SCALE) // 2
    for i, letter in enumerate(text):
        x0 = left + i * (5 * SCALE + GAP)
        for row, line in enumerate(FONT[letter]):
            for column, mark in enumerate(line):
                if mark != "X":
                    continue
                for dy in range(SCALE):
                    for dx in range(SCALE):
                        pixels[top + row * SCALE + dy][x0 + column * SCALE + dx] = 1

    print("P1")
    print("# The xbmfilter logo, made by samples/make_logo.py")
    print(WIDTH, HEIGHT)
    for row in pixels:
        print(" ".join(str(p) for p in row))


if __name__ == "__main__":
    main()
