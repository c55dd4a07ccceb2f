#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Renders a small gray "photo" for the dithering example: a shaded ball on a
checkered floor under a sky that fades from dark to light, lit from the top
left, with a soft shadow. Writes a binary PGM (P5), 160 x 120, on standard
output; integer arithmetic only, so every machine makes the same bytes.

    python3 samples/make_scene.py > samples/scene.pgm
    xbmtool encode samples/scene.pgm scene.xbm            # by threshold
    xbmtool encode --dither samples/scene.pgm scene.xbm   # dithered
"""
import math
import sys

WIDTH, HEIGHT = 160, 120
HORIZON = 70
BALL_X, BALL_Y, BALL_R = 88, 58, 30


def sky(y):
    return 70 + (y * 150) // HORIZON


def floor(x, y):
    # Squares that shrink towards the horizon, lighter near the viewer.
    depth = y - HORIZON + 1
    u = ((x - WIDTH // 2) * 24) // depth
    v = 2400 // depth
    light = 110 + (depth * 110) // (HEIGHT - HORIZON)
    return light if (u // 16 + v // 16) % 2 == 0 else light - 60


def shadow(x, y, value):
    dx, dy = x - (BALL_X + 14), (y - (HORIZON + 32)) * 3
    d2 = dx * dx + dy * dy
    r2 = (BALL_R * 1.1) ** 2
    if d2 >= r2:
        return value
    return int(value * (0.45 + 0.55 * d2 / r2))


def ball(x, y):
    dx, dy = x - BALL_X, y - BALL_Y
    d2 = dx * dx + dy * dy
    if d2 > BALL_R * BALL_R:
        return None
    nz = math.sqrt(BALL_R * BALL_R - d2) / BALL_R
    nx, ny = dx / BALL_R, dy / BALL_R
    lx, ly, lz = -0.5, -0.6, 0.62  # towards the light
    diffuse = max(0.0, nx * lx + ny * ly + nz * lz)
    highlight = diffuse ** 24
    return min(255, int(30 + 190 * diffuse + 60 * highlight))


def pixel(x, y):
    value = ball(x, y)
    if value is not None:
        return value
    if y < HORIZON:
        return sky(y)
    return max(0, min(255, shadow(x, y, floor(x, y))))


rows = bytearray()
for y in range(HEIGHT):
    for x in range(WIDTH):
        rows.append(pixel(x, y))
sys.stdout.buffer.write(b"P5\n%d %d\n255\n" % (WIDTH, HEIGHT) + bytes(rows))
