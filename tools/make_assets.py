#!/usr/bin/env python3
"""Draws Tavik's own pictures and sounds and writes its template files.

Everything is made here from code, with the Python standard library only
(PNG through zlib and struct, WAV through the wave module), and the output
is the same on every run. Run from anywhere:

    python3 tools/make_assets.py [OUTPUT_ROOT]

OUTPUT_ROOT defaults to the repository's assets/drive; the files land under
4/ZBin/Tavik/{img,Sounds,Templates}, mirroring the phone's drive.
"""

import math
import os
import struct
import sys
import wave
import zlib

ICON = 12   # status icons: fit a font-8 list row (14 + 2 pixels)
MENU = 14   # menu icons
SS = 4      # supersampling per axis for smooth edges


# ---------------------------------------------------------------- canvas

class Canvas:
    """An RGBA picture drawn with coverage-sampled shapes."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[(0, 0, 0, 0) for _ in range(w)] for _ in range(h)]

    def blend(self, x, y, rgb, cover):
        if not (0 <= x < self.w and 0 <= y < self.h) or cover <= 0:
            return
        cover = min(1.0, cover)
        r0, g0, b0, a0 = self.px[y][x]
        a0 /= 255.0
        a = cover + a0 * (1 - cover)
        if a <= 0:
            return
        mix = [(c * cover + c0 * a0 * (1 - cover)) / a
               for c, c0 in zip(rgb, (r0, g0, b0))]
        self.px[y][x] = (round(mix[0]), round(mix[1]), round(mix[2]), round(a * 255))

    def shape(self, inside, rgb, box=None):
        """Fills every pixel by the share of its sub-samples inside(x, y)."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(math.ceil(x1))), min(self.h, int(math.ceil(y1)))
        for y in range(y0, y1):
            for x in range(x0, x1):
                n = 0
                for sy in range(SS):
                    for sx in range(SS):
                        if inside(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS):
                            n += 1
                if n:
                    self.blend(x, y, rgb, n / (SS * SS))

    def disc(self, cx, cy, r, rgb):
        self.shape(lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r, rgb,
                   (cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1))

    def ring(self, cx, cy, r, width, rgb):
        self.shape(lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r,
                   rgb, (cx - r - 1, cy - r - 1, cx + r + 1, cy + r + 1))

    def rect(self, x0, y0, x1, y1, rgb):
        self.shape(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, rgb,
                   (x0 - 1, y0 - 1, x1 + 1, y1 + 1))

    def line(self, ax, ay, bx, by, width, rgb):
        dx, dy = bx - ax, by - ay
        ll = dx * dx + dy * dy or 1e-9

        def inside(x, y):
            t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / ll))
            px, py = ax + t * dx, ay + t * dy
            return (x - px) ** 2 + (y - py) ** 2 <= (width / 2) ** 2

        pad = width + 1
        self.shape(inside, rgb, (min(ax, bx) - pad, min(ay, by) - pad,
                                 max(ax, bx) + pad, max(ay, by) + pad))

    def polygon(self, pts, rgb):
        def inside(x, y):
            c = False
            n = len(pts)
            for i in range(n):
                xa, ya = pts[i]
                xb, yb = pts[(i + 1) % n]
                if (ya > y) != (yb > y) and x < (xb - xa) * (y - ya) / (yb - ya) + xa:
                    c = not c
            return c

        xs = [p[0] for p in pts]
        ys = [p[1] for p in pts]
        self.shape(inside, rgb, (min(xs) - 1, min(ys) - 1, max(xs) + 1, max(ys) + 1))

    def glyph(self, ch, x, y, scale, rgb):
        rows = FONT[ch]
        for j, row in enumerate(rows):
            for i, bit in enumerate(row):
                if bit == "#":
                    self.rect(x + i * scale, y + j * scale,
                              x + (i + 1) * scale - 0.01, y + (j + 1) * scale - 0.01, rgb)

    def text(self, s, x, y, scale, rgb, gap=1):
        for ch in s:
            self.glyph(ch, x, y, scale, rgb)
            x += (len(FONT[ch][0]) + gap) * scale

    def png(self):
        raw = bytearray()
        for row in self.px:
            raw.append(0)
            for p in row:
                raw.extend(p)
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        ihdr = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# A small bitmap font for the few letters the pictures carry.
FONT = {
    "?": [".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."],
    "!": ["#", "#", "#", "#", "#", ".", "#"],
    "i": ["#", ".", "#", "#", "#", "#", "#"],
    "v": [".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####"],
    "k": ["#....", "#....", "#..#.", "#.#..", "##...", "#.#..", "#..#."],
    "z": [".....", ".....", "####", "..#.", ".#..", "#...", "####"],
}


# ---------------------------------------------------------------- colours

WHITE = (255, 255, 255)
DARK = (40, 40, 40)
GREEN = (30, 170, 40)
LIME = (120, 210, 20)
YELLOW = (245, 190, 0)
ORANGE = (220, 110, 0)
RED = (215, 30, 30)
GREY = (150, 150, 150)
LIGHT = (200, 200, 200)
BLUE = (40, 90, 210)
SKY = (90, 170, 240)
GOLD = (255, 200, 40)


# ---------------------------------------------------------------- presence shapes

def online(c):
    c.disc(6, 6, 5.2, (20, 110, 25))
    c.disc(6, 6, 4.2, GREEN)
    c.disc(4.6, 4.4, 1.3, (150, 230, 150))


def chat(c):
    c.polygon([(1, 1.5), (11, 1.5), (11, 8), (6, 8), (2.5, 11), (3.5, 8), (1, 8)], (60, 130, 10))
    c.polygon([(2, 2.5), (10, 2.5), (10, 7), (2, 7)], LIME)
    for x in (3.8, 6, 8.2):
        c.disc(x, 4.8, 0.8, WHITE)


def away(c):
    c.shape(lambda x, y: (x - 6) ** 2 + (y - 6) ** 2 <= 27 and
            (x - 8.6) ** 2 + (y - 4.2) ** 2 > 14, YELLOW)


def xa(c):
    c.polygon([(6, 0.5), (11.5, 6), (6, 11.5), (0.5, 6)], ORANGE)
    c.text("z", 4, 4, 1, WHITE)


def dnd(c):
    c.disc(6, 6, 5.4, RED)
    c.rect(2.5, 5, 9.5, 7, WHITE)


def invisible(c):
    for k in range(8):
        a0 = k * math.pi / 4
        c.shape(lambda x, y, a0=a0: 16 <= (x - 6) ** 2 + (y - 6) ** 2 <= 29 and
                (math.atan2(y - 6, x - 6) - a0) % (2 * math.pi) < math.pi / 6, GREY)


def unavailable(c):
    c.disc(6, 6, 4.6, GREY)
    c.disc(6, 6, 3.4, LIGHT)


def error(c):
    c.line(2, 2, 10, 10, 2.2, RED)
    c.line(10, 2, 2, 10, 2.2, RED)


def subscribe(c):
    c.rect(5, 1.5, 7, 10.5, BLUE)
    c.rect(1.5, 5, 10.5, 7, BLUE)


def subscribed(c):
    c.line(1.8, 6.5, 4.8, 9.5, 2.2, GREEN)
    c.line(4.8, 9.5, 10.5, 2.5, 2.2, GREEN)


def unsubscribe(c):
    c.rect(1.5, 5, 10.5, 7, ORANGE)


def unsubscribed(c):
    c.ring(6, 6, 5.4, 1.2, RED)
    c.rect(3, 5.2, 9, 6.8, RED)


PRESENCE = [("online", online), ("chat", chat), ("away", away), ("xa", xa),
            ("dnd", dnd), ("invisible", invisible), ("unavailable", unavailable),
            ("error", error), ("subscribe", subscribe), ("subscribed", subscribed),
            ("unsubscribe", unsubscribe), ("unsubscribed", unsubscribed)]


# Role marks for conference occupants, in the lower right corner.
def mark_visitor(c):
    c.rect(7, 7, 11.9, 11.9, WHITE)
    c.rect(8, 8, 11, 11, GREY)


def mark_participant(c):
    c.rect(7, 7, 11.9, 11.9, WHITE)
    c.rect(8, 8, 11, 11, BLUE)


def mark_admin(c):
    star = []
    for k in range(10):
        a = -math.pi / 2 + k * math.pi / 5
        r = 3.2 if k % 2 == 0 else 1.4
        star.append((9.3 + r * math.cos(a), 9.2 + r * math.sin(a)))
    c.disc(9.3, 9.3, 3.0, WHITE)
    c.polygon(star, GOLD)


def mark_visitor_participant(c):
    c.polygon([(6.5, 12), (12, 12), (12, 6.5)], WHITE)
    c.polygon([(8, 11.3), (11.3, 11.3), (11.3, 8)], SKY)


ROLES = [("vis_", mark_visitor), ("part_", mark_participant),
         ("admin_", mark_admin), ("vis_part_", mark_visitor_participant)]


# ---------------------------------------------------------------- fixed pictures

def message(c):
    c.rect(0.5, 2, 11.5, 10, (30, 60, 140))
    c.rect(1.5, 3, 10.5, 9, (255, 250, 220))
    c.line(1.5, 3.2, 6, 6.8, 1.1, (30, 60, 140))
    c.line(10.5, 3.2, 6, 6.8, 1.1, (30, 60, 140))


def system(c):
    c.polygon([(6, 0.5), (11.8, 11), (0.2, 11)], (200, 130, 0))
    c.polygon([(6, 2.3), (10.2, 10), (1.8, 10)], GOLD)
    c.text("!", 5.5, 4, 0.85, DARK)


def people(c, ox=0, oy=0, s=1.0):
    for cx, col in ((3.6, SKY), (8.4, SKY), (6, BLUE)):
        y = 3.2 if col == BLUE else 2.4
        c.disc(ox + cx * s, oy + (y + 1) * s, 1.7 * s, col)
        c.shape(lambda x, yy, cx=cx, y=y: (x - ox - cx * s) ** 2 / (3.0 * s) ** 2 +
                (yy - oy - (y + 7) * s) ** 2 / (3.6 * s) ** 2 <= 1 and yy <= oy + 11.5 * s,
                col)


def conference(c):
    people(c)


def groupon(c):
    c.polygon([(1.5, 3.5), (10.5, 3.5), (6, 9.5)], DARK)


def groupoff(c):
    c.polygon([(3.5, 1.5), (9.5, 6), (3.5, 10.5)], DARK)


def noauth(c):
    # Gone-grey with a red corner cross: presence not shared with us.
    c.disc(5, 5, 4.6, GREY)
    c.disc(5, 5, 3.4, LIGHT)
    c.disc(9, 9, 3.0, WHITE)
    c.line(7.4, 7.4, 10.6, 10.6, 1.4, RED)
    c.line(10.6, 7.4, 7.4, 10.6, 1.4, RED)


def ask(c):
    c.disc(6, 6, 5.6, BLUE)
    c.text("?", 3.5, 2.5, 1, WHITE)


FIXED = [("message", message), ("system", system), ("conference", conference),
         ("groupon", groupon), ("groupoff", groupoff), ("noauth", noauth), ("ask", ask)]


# ---------------------------------------------------------------- menu icons (14 px)

def info(c):
    c.disc(7, 7, 6.5, BLUE)
    c.text("i", 6.3, 3, 1.1, WHITE)


def settings(c):
    for k in range(8):
        a = k * math.pi / 4
        c.line(7, 7, 7 + 6.3 * math.cos(a), 7 + 6.3 * math.sin(a), 2.4, (90, 90, 100))
    c.disc(7, 7, 4.8, (120, 120, 130))
    c.disc(7, 7, 2.0, WHITE)


def about(c):
    c.disc(7, 7, 6.5, (20, 130, 150))
    c.text("?", 4.5, 3.5, 1, WHITE)


def exit_icon(c):
    c.rect(1.5, 1, 8, 13, (120, 70, 30))
    c.rect(2.5, 2, 7, 12, (180, 120, 60))
    c.disc(6, 7.5, 0.8, GOLD)
    c.line(7.5, 7, 12.5, 7, 1.8, RED)
    c.polygon([(13.5, 7), (10.5, 4), (10.5, 10)], RED)


def menu_muc_leave(c):
    people(c, 0, 0.5, 0.9)
    c.line(7, 10.5, 12, 10.5, 1.8, RED)
    c.polygon([(13.5, 10.5), (10.8, 7.8), (10.8, 13.2)], RED)


def menu_kick(c):
    people(c, 0, 0, 0.8)
    c.polygon([(7, 7), (10, 7), (10, 10), (13.5, 10.5), (13.5, 13), (7, 13)], ORANGE)


def menu_ban(c):
    c.ring(7, 7, 6.4, 1.6, RED)
    c.line(2.8, 2.8, 11.2, 11.2, 1.6, RED)


def menu_version(c):
    c.polygon([(1, 3), (9, 3), (13, 7), (9, 11), (1, 11)], (70, 140, 70))
    c.disc(9.5, 7, 1.0, WHITE)
    c.text("v", 2.2, 4, 1, WHITE)


def menu_no_icon(c):
    pass  # a blank picture: the item shows no icon


def check_box(c, checked):
    c.rect(1.5, 1.5, 12.5, 12.5, (70, 70, 80))
    c.rect(2.6, 2.6, 11.4, 11.4, WHITE)
    if checked:
        c.line(4, 7.2, 6.2, 9.6, 2.0, GREEN)
        c.line(6.2, 9.6, 10.4, 4.2, 2.0, GREEN)


def checked(c):
    check_box(c, True)


def unchecked(c):
    check_box(c, False)


MENU_ICONS = [("info", info), ("settings", settings), ("about", about), ("exit", exit_icon),
              ("menu_muc_leave", menu_muc_leave), ("menu_kick", menu_kick),
              ("menu_ban", menu_ban), ("menu_version", menu_version),
              ("menu_no_icon", menu_no_icon), ("checked", checked), ("unchecked", unchecked)]


# ---------------------------------------------------------------- logo

def logo():
    c = Canvas(240, 110)
    # A speech bubble with the name inside, centred on the screen width.
    bubble = (120, 70, 205)
    c.shape(lambda x, y: ((x - 120) / 92.0) ** 2 + ((y - 48) / 40.0) ** 2 <= 1, (235, 235, 245))
    c.shape(lambda x, y: ((x - 120) / 89.0) ** 2 + ((y - 48) / 37.0) ** 2 <= 1, bubble)
    c.polygon([(70, 74), (52, 106), (96, 82)], (235, 235, 245))
    c.polygon([(73, 74), (57, 101), (93, 80)], bubble)
    word = "Tavik"
    scale = 6
    width = sum((len(FONT[ch][0]) + 1) * scale for ch in word) - scale
    c.text(word, 120 - width / 2, 48 - 3.5 * scale, scale, WHITE)
    return c


# ---------------------------------------------------------------- sounds

RATE = 11025


def tones(parts, volume=0.45):
    """parts: (frequency or 0 for silence, seconds) one after another."""
    frames = bytearray()
    for freq, secs in parts:
        n = int(RATE * secs)
        for i in range(n):
            env = min(1.0, i / (RATE * 0.005), (n - i) / (RATE * 0.02))  # no clicks
            v = math.sin(2 * math.pi * freq * i / RATE) if freq else 0.0
            frames += struct.pack("<h", int(32767 * volume * env * v))
    return bytes(frames)


SOUNDS = {
    "send.wav": [(880, 0.06), (1320, 0.09)],
    "message.wav": [(988, 0.12), (0, 0.06), (1319, 0.18)],
    "conf.wav": [(660, 0.08), (0, 0.04), (660, 0.08), (0, 0.04), (880, 0.12)],
}


def write_wav(path, parts):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(tones(parts))


# ---------------------------------------------------------------- templates (Windows-1251)

TEMPLATES = {
    "commands.txt": ["/me ", "/part"],
    "Messages.txt": ["Привет!", "Как дела?", "Перезвоню позже.", "Я за рулём, напишу позже.",
                     "Спасибо!", "Hello!", "I'll call you back later."],
    "Smiles.txt": [":)", ":(", ";)", ":D", ":P", ":-*", "8-)", ":'("],
}


# ---------------------------------------------------------------- known client features (UTF-8)

# Feature, description. The discovery view takes the first occurrence of a
# feature anywhere in the file, so a name comes before every longer name
# that begins with it; every entry ends with a comma, the last one too.
KNOWN_FEATURES = [
    ("http://jabber.org/protocol/disco#info", "Обзор возможностей"),
    ("http://jabber.org/protocol/disco#items", "Обзор элементов"),
    ("http://jabber.org/protocol/muc", "Конференции"),
    ("http://jabber.org/protocol/muc#user", "Участие в конференциях"),
    ("http://jabber.org/protocol/caps", "Сведения о возможностях в присутствии"),
    ("http://jabber.org/protocol/chatstates", "Уведомления о наборе текста"),
    ("http://jabber.org/protocol/commands", "Команды"),
    ("http://jabber.org/protocol/xhtml-im", "Оформленные сообщения"),
    ("http://jabber.org/protocol/bytestreams", "Передача файлов напрямую"),
    ("http://jabber.org/protocol/ibb", "Передача данных в потоке"),
    ("http://jabber.org/protocol/si", "Начало передачи потока"),
    ("http://jabber.org/protocol/si/profile/file-transfer", "Передача файлов"),
    ("http://jabber.org/protocol/rsm", "Постраничная выдача"),
    ("jabber:iq:version", "Версия клиента"),
    ("jabber:iq:last", "Время последней активности"),
    ("jabber:iq:time", "Местное время"),
    ("jabber:iq:private", "Личное хранилище"),
    ("jabber:iq:roster", "Список контактов"),
    ("jabber:x:event", "События сообщений"),
    ("jabber:x:data", "Формы"),
    ("jabber:x:conference", "Приглашения в конференции"),
    ("vcard-temp", "Визитная карточка"),
    ("storage:bookmarks", "Закладки"),
    ("urn:xmpp:ping", "Проверка связи"),
    ("urn:xmpp:time", "Местное время"),
    ("urn:xmpp:receipts", "Отчёты о доставке"),
    ("urn:xmpp:delay", "Отложенная доставка"),
]
KNOWN_FEATURES_MAX = 4095  # the part of the file the program reads


def known_features_text():
    text = "".join('%s="%s",\r\n' % (k, v) for k, v in KNOWN_FEATURES).encode("utf-8")
    assert len(text) <= KNOWN_FEATURES_MAX, len(text)
    for k, v in KNOWN_FEATURES:
        at = text.find(k.encode())
        assert text[at + len(k):at + len(k) + 1] == b"=", "%s is found inside another name" % k
    return text


# ---------------------------------------------------------------- main

def icon(draw, size=ICON, mark=None):
    c = Canvas(size, size)
    draw(c)
    if mark:
        mark(c)
    return c


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "assets", "drive")
    base = os.path.join(root, "4", "ZBin", "Tavik")
    img = os.path.join(base, "img")

    pictures = {}
    for name, draw in PRESENCE:
        pictures[name] = icon(draw)
        for prefix, mark in ROLES:
            pictures[prefix + name] = icon(draw, mark=mark)
    for name, draw in FIXED:
        pictures[name] = icon(draw)
    for name, draw in MENU_ICONS:
        pictures[name] = icon(draw, MENU)
    pictures["Tavik_logo"] = logo()
    for name, canvas in sorted(pictures.items()):
        write(os.path.join(img, name + ".png"), canvas.png())

    for name, parts in SOUNDS.items():
        os.makedirs(os.path.join(base, "Sounds"), exist_ok=True)
        write_wav(os.path.join(base, "Sounds", name), parts)

    for name, lines in TEMPLATES.items():
        text = "".join(line + "\r\n" for line in lines)
        write(os.path.join(base, "Templates", name), text.encode("cp1251"))
    write(os.path.join(base, "Templates", "known_features.txt"), known_features_text())

    print("%d pictures, %d sounds, %d templates under %s"
          % (len(pictures), len(SOUNDS), len(TEMPLATES) + 1, os.path.normpath(base)))


if __name__ == "__main__":
    main()
