#!/usr/bin/env python3
# Draws the program icon (a diver's flag over waves on a round blue badge) as a PNG, with
# 4x4 supersampling; standard library only. Usage: make-icon.py OUT.png [SIZE]
import math, struct, sys, zlib

def colour_at(x, y):
    # x, y in 0..1, origin top left; returns (r, g, b, a)
    cx, cy, r = x - 0.5, y - 0.5, 0.47
    if cx * cx + cy * cy > r * r:
        return (0, 0, 0, 0)
    wave = 0.66 + 0.035 * math.sin(x * 2 * math.pi * 2.2)
    if y > wave:
        depth = (y - wave) / (1 - wave)
        return (int(10 + 20 * (1 - depth)), int(70 + 40 * (1 - depth)), int(140 + 50 * (1 - depth)), 255)
    if abs(y - wave) < 0.025:
        return (255, 255, 255, 255)
    # the flag: red field with a white diagonal, on a white pole
    if 0.27 <= x <= 0.30 and 0.18 <= y <= wave:
        return (245, 245, 245, 255)
    if 0.30 <= x <= 0.74 and 0.20 <= y <= 0.50:
        u, v = (x - 0.30) / 0.44, (y - 0.20) / 0.30
        if abs(u - v) < 0.13:
            return (255, 255, 255, 255)
        return (214, 40, 40, 255)
    return (40, 140, 210, 255)

def main():
    out = sys.argv[1]
    size = int(sys.argv[2]) if len(sys.argv) > 2 else 256
    ss = 4
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = colour_at((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    a = c[3]
                    acc[0] += c[0] * a; acc[1] += c[1] * a; acc[2] += c[2] * a; acc[3] += a
            a = acc[3]
            if a:
                row += bytes([acc[0] // a, acc[1] // a, acc[2] // a, a // (ss * ss)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    def chunk(tag, data):
        c = struct.pack('>I', len(data)) + tag + data
        return c + struct.pack('>I', zlib.crc32(tag + data) & 0xffffffff)
    png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(b''.join(rows), 9)) + chunk(b'IEND', b'')
    with open(out, 'wb') as f:
        f.write(png)

main()
