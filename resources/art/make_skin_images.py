#!/usr/bin/python3
"""Draws every image of the skin and writes each as NAME.png (1x) and NAME@2x.png (2x).

Shapes are signed distance functions on the image's 1x grid; a pixel's coverage is its
distance in device pixels, so edges are anti-aliased and equally sharp at both scales.
Run after changing a shape (Debian's python3 with python3-numpy):
    /usr/bin/python3 resources/art/make_skin_images.py
"""
import math
import os
import struct
import zlib

import numpy as np

THEME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "themes", "default")

# The palette (global.xml has the same values under its colour names).
ACCENT = "#199ED8"
ACCENT_TINT = "#D5EEF9"
ACCENT_DISABLED = "#8AC4DE"
ICON = "#5B6770"      # neutral glyphs
ICON_SOFT = "#9AA6AE"
TEXT = "#333333"
DANGER = "#D64545"
OK_GREEN = "#2E9E6A"
WHITE = "#FFFFFF"
BEZEL = "#B9CCD6"
SCREEN = "#F3FAFD"


def rgba(colour, alpha=1.0):
    c = colour.lstrip("#")
    return (int(c[0:2], 16) / 255, int(c[2:4], 16) / 255, int(c[4:6], 16) / 255, alpha)


# ---- distance functions (negative inside) --------------------------------------------

def circle(cx, cy, r):
    return lambda x, y: np.hypot(x - cx, y - cy) - r


def box(x0, y0, x1, y1, r=0.0):
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2
    r = min(r, hx, hy)

    def d(x, y):
        qx = np.abs(x - cx) - (hx - r)
        qy = np.abs(y - cy) - (hy - r)
        outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
        return outside + np.minimum(np.maximum(qx, qy), 0) - r
    return d


def segment(ax, ay, bx, by, width):
    def d(x, y):
        px, py, vx, vy = x - ax, y - ay, bx - ax, by - ay
        t = np.clip((px * vx + py * vy) / (vx * vx + vy * vy), 0, 1)
        return np.hypot(px - vx * t, py - vy * t) - width / 2
    return d


def polyline(points, width):
    return union(*[segment(*points[i], *points[i + 1], width) for i in range(len(points) - 1)])


def polygon(points):
    def d(x, y):
        dist = np.full(x.shape, np.inf)
        inside = np.zeros(x.shape, bool)
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            dist = np.minimum(dist, segment(ax, ay, bx, by, 0)(x, y))
            crosses = (ay > y) != (by > y)
            xs = ax + (y - ay) * (bx - ax) / np.where(by == ay, 1e-9, by - ay)
            inside ^= crosses & (x < xs)
        return np.where(inside, -dist, dist)
    return d


def ring(cx, cy, r, width):
    return lambda x, y: np.abs(np.hypot(x - cx, y - cy) - r) - width / 2


def arc(cx, cy, r, width, start_deg, end_deg):
    """A stroked arc with round ends; angles in degrees, y pointing down."""
    a0, a1 = math.radians(start_deg), math.radians(end_deg)
    ends = [(cx + r * math.cos(a), cy + r * math.sin(a)) for a in (a0, a1)]

    def d(x, y):
        ang = np.arctan2(y - cy, x - cx)
        span = (a1 - a0) % (2 * math.pi)
        rel = (ang - a0) % (2 * math.pi)
        on = np.abs(np.hypot(x - cx, y - cy) - r) - width / 2
        cap = np.minimum(np.hypot(x - ends[0][0], y - ends[0][1]),
                         np.hypot(x - ends[1][0], y - ends[1][1])) - width / 2
        return np.where(rel <= span, on, cap)
    return d


def union(*shapes):
    def d(x, y):
        out = shapes[0](x, y)
        for s in shapes[1:]:
            out = np.minimum(out, s(x, y))
        return out
    return d


def cut(shape, *holes):
    def d(x, y):
        out = shape(x, y)
        for h in holes:
            out = np.maximum(out, -h(x, y))
        return out
    return d


def outline(shape, width):
    """The band of `width` just inside a filled shape's edge."""
    return lambda x, y: np.maximum(shape(x, y), -shape(x, y) - width)


def rotated(shape, cx, cy, deg):
    a = math.radians(deg)
    c, s = math.cos(a), math.sin(a)

    def d(x, y):
        dx, dy = x - cx, y - cy
        return shape(cx + dx * c + dy * s, cy - dx * s + dy * c)
    return d


def moved(shape, dx, dy):
    return lambda x, y: shape(x - dx, y - dy)


def scaled(shape, f, cx=0.0, cy=0.0):
    return lambda x, y: shape(cx + (x - cx) / f, cy + (y - cy) / f) * f


# ---- rendering -----------------------------------------------------------------------

def render(width, height, layers, scale):
    """layers: (shape, colour) pairs painted in order; colour is an rgba() tuple or a
    function of (x, y) giving an (h, w, 4) array."""
    w, h = round(width * scale), round(height * scale)
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    x, y = (xs + 0.5) / scale, (ys + 0.5) / scale
    out = np.zeros((h, w, 4))  # premultiplied
    for shape, colour in layers:
        cover = np.ones((h, w)) if shape is None else np.clip(0.5 - shape(x, y) * scale, 0, 1)
        col = colour(x, y) if callable(colour) else np.broadcast_to(np.array(colour), (h, w, 4))
        a = cover * col[..., 3]
        src = np.concatenate([col[..., :3] * a[..., None], a[..., None]], axis=2)
        out = src + out * (1 - a[..., None])
    alpha = out[..., 3:4]
    rgb = np.where(alpha > 0, out[..., :3] / np.maximum(alpha, 1e-9), 0)
    return np.round(np.concatenate([rgb, alpha], axis=2) * 255).astype(np.uint8)


def write_png(path, pixels):
    h, w, _ = pixels.shape
    raw = b"".join(b"\x00" + pixels[row].tobytes() for row in range(h))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    data = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(data)


def save(name, width, height, layers):
    base = os.path.join(THEME, name)
    os.makedirs(os.path.dirname(base), exist_ok=True)
    write_png(base + ".png", render(width, height, layers, 1))
    write_png(base + "@2x.png", render(width, height, layers, 2))


def vertical(top, bottom, height):
    t0, t1 = np.array(rgba(top)), np.array(rgba(bottom))

    def colour(x, y):
        t = np.clip(y / height, 0, 1)[..., None]
        return t0 * (1 - t) + t1 * t
    return colour


# ---- glyphs --------------------------------------------------------------------------

def monitor_glyph(cx, cy, w, h, stroke):
    """A monitor outline with its stand, centred on (cx, cy) for the whole figure."""
    top = cy - (h + 6) / 2
    screen = box(cx - w / 2, top, cx + w / 2, top + h, 3)
    neck = segment(cx, top + h, cx, top + h + 4, stroke)
    foot = segment(cx - 6, top + h + 5, cx + 6, top + h + 5, stroke)
    return outline(screen, stroke), union(neck, foot), screen


def cast_arcs(x0, y0, size, stroke):
    """The casting sign: arcs rising from a corner point at (x0, y0)."""
    dot = circle(x0, y0, stroke * 0.9)
    arcs = [arc(x0, y0, size * f, stroke, 270, 360) for f in (0.5, 1.0)]
    return union(dot, *arcs)


def gear(cx, cy, r, colour):
    teeth = [rotated(box(cx - 1.7, cy - r - 1.8, cx + 1.7, cy - r + 2.5, 0.8), cx, cy, k * 45)
             for k in range(8)]
    body = cut(union(circle(cx, cy, r), *teeth), circle(cx, cy, r * 0.42))
    return [(body, rgba(colour))]


def chevron(cx, cy, size, stroke, direction):
    s = size / 2
    if direction == "right":
        pts = [(cx - s / 2, cy - s), (cx + s / 2, cy), (cx - s / 2, cy + s)]
    else:
        pts = [(cx + s / 2, cy - s), (cx - s / 2, cy), (cx + s / 2, cy + s)]
    return polyline(pts, stroke)


def arrow_right(x0, x1, cy, stroke, head):
    return union(segment(x0, cy, x1, cy, stroke),
                 polyline([(x1 - head, cy - head), (x1, cy), (x1 - head, cy + head)], stroke))


# ---- the images ----------------------------------------------------------------------

def app_icon(size):
    f = size / 48
    tile = box(0.5 * f, 0.5 * f, 47.5 * f, 47.5 * f, 11 * f)
    screen = box(10 * f, 11 * f, 38 * f, 31 * f, 3 * f)
    frame = cut(outline(screen, 3 * f), box(8 * f, 22 * f, 22 * f, 40 * f))
    stand = segment(18 * f, 37 * f, 30 * f, 37 * f, 3 * f)
    cast = cast_arcs(12.5 * f, 34.5 * f, 11 * f, 2.8 * f)
    return [(tile, vertical("#2AAEE6", "#1489C0", 48 * f)),
            (union(frame, cast), rgba(WHITE)), (stand, rgba(WHITE, 0.85))]


def title_buttons():
    save("basic/btn_set", 32, 32, gear(16, 16, 6.2, ICON))
    save("basic/btn_min", 13, 2, [(box(0, 0, 13, 2, 1), rgba(ICON))])
    save("basic/btn_close_line1", 32, 32, [(segment(10.5, 10.5, 21.5, 21.5, 1.8), rgba(ICON))])
    save("basic/btn_close_line2", 32, 32, [(segment(21.5, 10.5, 10.5, 21.5, 1.8), rgba(ICON))])


def state_fills():
    # Stretched over a control (its corners come from the control's own rounding).
    save("public/button/overlay_light", 4, 4, [(None, rgba(WHITE, 0.16))])
    save("public/button/overlay_dark", 4, 4, [(None, rgba("#000000", 0.06))])
    save("public/button/overlay_darker", 4, 4, [(None, rgba("#000000", 0.13))])
    save("public/button/fill_disabled", 4, 4, [(None, rgba(ACCENT_DISABLED))])
    save("public/button/fill_danger", 4, 4, [(None, rgba(DANGER))])
    save("public/button/fill_danger_hot", 4, 4, [(None, rgba("#DE6262"))])


def tab_selected():
    # The selected pane tab: an accent bar along the bottom.
    w, h = 410, 49
    save("public/button/tab_sel", w, h, [(box(24, h - 3, w - 24, h, 1.5), rgba(ACCENT))])


def loading_animation():
    """A spinner of 12 frames on the About box's white, as a looping GIF."""
    size, frames = 16, 12
    images = []
    for k in range(frames):
        layers = [(None, rgba(WHITE))]
        for i in range(8):
            fade = ((i - k * 8 / frames) % 8) / 8
            layers.append((rotated(segment(8, 2.5, 8, 5, 1.8), 8, 8, i * 45),
                           rgba(ACCENT, 0.2 + 0.8 * fade)))
        images.append(render(size, size, layers, 1))
    path = os.path.join(THEME, "public", "animation", "ani_loading.gif")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    write_gif(path, images, 8)


def write_gif(path, frames, delay_cs):
    """Opaque frames, one 256-colour palette, LZW kept to 9-bit codes by clearing often."""
    pixels = np.concatenate([f[..., :3].reshape(-1, 3) for f in frames])
    q = (pixels // 16).astype(np.int32)  # 4 bits a channel: at most 4096 colours...
    keys = q[:, 0] * 256 + q[:, 1] * 16 + q[:, 2]
    uniq, counts = np.unique(keys, return_counts=True)
    palette_keys = uniq[np.argsort(-counts)][:256]  # ...of which the 256 most used stay
    pal = np.stack([palette_keys // 256, (palette_keys // 16) % 16, palette_keys % 16], 1) * 17
    h, w = frames[0].shape[:2]
    out = bytearray(b"GIF89a" + struct.pack("<HHBBB", w, h, 0xF7, 0, 0))
    table = np.zeros((256, 3), np.uint8)
    table[:len(pal)] = pal
    out += table.tobytes()
    out += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"
    for f in frames:
        px = f[..., :3].reshape(-1, 3).astype(np.int32)
        d = ((px[:, None, :] - pal[None, :, :]) ** 2).sum(2)
        idx = d.argmin(1)
        out += b"\x21\xF9\x04\x00" + struct.pack("<H", delay_cs) + b"\x00\x00"
        out += b"\x2C" + struct.pack("<HHHHB", 0, 0, w, h, 0) + b"\x08"
        data = lzw_uncompressed(idx)
        for i in range(0, len(data), 255):
            out += bytes([len(data[i:i + 255])]) + data[i:i + 255]
        out += b"\x00"
    out += b"\x3B"
    with open(path, "wb") as fh:
        fh.write(out)


def lzw_uncompressed(indices):
    # Each pixel its own 9-bit code; a clear code every 254 codes keeps the width at 9.
    codes, bits, nbits = [256], 0, 0
    for i, v in enumerate(indices):
        if i and i % 254 == 0:
            codes.append(256)
        codes.append(int(v))
    codes.append(257)
    out = bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 9
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def bell():
    dome = union(circle(8, 7.2, 4.3), box(3.7, 7.2, 12.3, 11.5))
    flare = box(2.2, 11.2, 13.8, 12.8, 0.8)
    clapper = circle(8, 14.2, 1.4)
    knob = circle(8, 2.6, 1.0)
    save("basic/bell", 16, 16, [(union(dome, flare, clapper, knob), rgba("#7A6A12"))])


def enter_second_page():
    # A pill button: monitor glyph at the left; the label is the control's text.
    w, h = 172, 36
    pill = box(0.5, 0.5, w - 0.5, h - 0.5, 17.5)
    frame, stand, _ = monitor_glyph(26, 18, 16, 11, 1.6)
    tri = polygon([(24, 12.2), (24, 17.8), (28.5, 15)])
    save("basic/enterSecondPage", w, h,
         [(pill, rgba(WHITE)), (outline(pill, 1.2), rgba(ACCENT)),
          (union(frame, stand, tri), rgba(ACCENT))])


def back_button():
    save("basic/return", 32, 32, [(chevron(15, 16, 14, 2.2, "left"), rgba(ICON))])


def connect_button(name, size, radius):
    tile = box(0, 0, size, size, radius)
    c = size / 2
    save(name, size, size, [(tile, rgba(ACCENT)),
                            (arrow_right(c - size * 0.2, c + size * 0.2, c, size * 0.06,
                                         size * 0.13), rgba(WHITE))])


def cast_direction_icons():
    """White glyphs for the footer buttons, 20x18: the casting sign for device to panel, a
    screen sending an arrow down to the left for panel to device."""
    w, h = 20, 18
    screen = box(1.5, 2, 18.5, 14.5, 2)
    frame = cut(outline(screen, 1.5), box(0, 7.2, 10.5, h))
    foot = segment(7, 16.6, 13, 16.6, 1.5)
    save("basic/cast_device_to_panel", w, h,
         [(union(frame, foot, cast_arcs(2.8, 14.2, 7, 1.5)), rgba(WHITE))])
    out = union(segment(13.5, 6, 5.5, 14, 1.6), polyline([(5.5, 9), (5.5, 14), (10.5, 14)], 1.6))
    frame = cut(outline(screen, 1.5), box(0, 8, 9.5, h))
    save("basic/cast_panel_to_device", w, h, [(union(frame, foot, out), rgba(WHITE))])


def display_tile(name, w, h):
    """A panel's face as a tile: a light screen behind the device name. The tile's own
    rounded corners (5) and its selection frame come from the option drawing it."""
    face = box(0, 0, w, h, 5)
    screen = box(5, 5, w - 5, h - 5, 3)
    glare = cut(screen, rotated(box(w * 0.55, -h, 3 * w, 2 * h), w / 2, h / 2, 18))
    save(name, w, h, [(face, rgba("#FFFFFF")), (outline(face, 1.2), rgba(BEZEL)),
                      (screen, vertical("#EEF8FC", "#DCEFF8", h)), (glare, rgba(WHITE, 0.45))])


def backgrounds():
    save("basic/bg0", 4, 128, [(None, vertical("#E3F8F9", "#FFFFFF", 128))])
    save("basic/bg_ing", 4, 128, [(None, vertical("#CDEBF8", "#F4FBFE", 128))])


def dialog_button_fills():
    for folder in ("basic", "msg"):
        save(folder + "/ok_btn_bk", 8, 32, [(None, vertical("#23A7DF", "#168FC6", 32))])
        save(folder + "/cancel_btn_bk", 8, 32, [(None, vertical("#F7F9FA", "#E9EEF1", 32))])


def message_icons():
    # A panel asking for its code, with a warning badge.
    screen = box(4, 8, 40, 34, 4)
    dots = union(*[circle(12 + 6.7 * i, 21, 2) for i in range(4)])
    stand = segment(16, 39, 28, 39, 2.4)
    badge = circle(38, 34, 8)
    mark = union(segment(38, 29.8, 38, 34.6, 2.4), circle(38, 38.3, 1.3))
    save("msg/TVScreenCodeTips", 48, 48,
         [(outline(screen, 2.4), rgba(ACCENT)), (dots, rgba(ACCENT)), (stand, rgba(ACCENT)),
          (circle(38, 34, 9.6), rgba(WHITE)), (badge, rgba("#E8A317")), (mark, rgba(WHITE))])
    mark = union(segment(20, 11, 20, 22.5, 3.2), circle(20, 28.5, 2.0))
    save("msg/errorCircle", 24, 24,
         [(circle(12, 12, 11.5), rgba(DANGER)), (scaled(mark, 0.6), rgba(WHITE))])


def menu_images():
    track = box(1, 2, 35, 20, 9)
    for state, fill, knob_x in (("off", "#C5CFD5", 11), ("on", ACCENT, 25)):
        save("menu/icon_switch_" + state, 36, 22,
             [(track, rgba(fill)), (circle(knob_x, 11, 7.6), rgba("#000000", 0.10)),
              (circle(knob_x, 11, 7), rgba(WHITE))])
    save("menu/icon_enter", 16, 16, [(chevron(8, 8, 9, 1.6, "right"), rgba(ICON_SOFT))])


def share_content_glyphs():
    """desktop, monitor (extended screen) and window, as 53x48 pictures in three states."""
    w, h = 53, 48

    def desktop(colour, fill):
        frame, stand, screen = monitor_glyph(26.5, 24, 36, 24, 2.4)
        return [(screen, fill), (union(frame, stand), colour)]

    def monitor(colour, fill):
        back = box(17, 7, 49, 29, 3)
        front_frame, front_stand, front = monitor_glyph(21.5, 27, 31, 21, 2.4)
        gap = box(3.5, 11.5, 39.5, 36.5, 5)
        return [(cut(back, gap), fill), (cut(outline(back, 2.4), gap), colour),
                (front, fill), (union(front_frame, front_stand), colour)]

    def window(colour, fill):
        win = box(7, 8, 46, 40, 3.5)
        bar = box(7, 8, 46, 15.5, 3.5)
        dots = union(*[circle(12.5 + 4.5 * i, 11.8, 1.3) for i in range(3)])
        return [(win, fill), (cut(bar, box(0, 14.3, w, h)), colour),
                (union(outline(win, 2.4), segment(7, 15, 46, 15, 2)), colour),
                (dots, rgba(WHITE))]

    states = {"": (ICON, WHITE), "_in": (ACCENT, WHITE), "_sel": (ACCENT, ACCENT_TINT)}
    for kind, draw in (("desktop", desktop), ("monitor", monitor), ("window", window)):
        for suffix, (stroke, fill) in states.items():
            save("public/button/" + kind + suffix, w, h, draw(rgba(stroke), rgba(fill)))


def dongle_status_images():
    """The dongle window's connection pictures, 112x88: a panel, the state shown on it."""
    w, h = 112, 88

    def panel(screen_fill):
        body = box(8, 6, 104, 68, 7)
        screen = box(13, 11, 99, 63, 3)
        stand = union(box(50, 67, 62, 76, 1.5), box(36, 75, 76, 79, 2))
        return [(stand, rgba(BEZEL)), (body, rgba(WHITE)), (outline(body, 1.6), rgba(BEZEL)),
                (screen, screen_fill)]

    def badge(colour, mark):
        return [(circle(92, 66, 15), rgba(WHITE)), (circle(92, 66, 12.5), rgba(colour)),
                (mark, rgba(WHITE))]

    dots = [(union(*[circle(44 + 12 * i, 37, 3.6) for i in range(3)]), rgba(ICON_SOFT))]
    check = polyline([(86, 66.5), (90.5, 71), (98.5, 61.5)], 3)
    cross = union(segment(87.5, 61.5, 96.5, 70.5, 3), segment(96.5, 61.5, 87.5, 70.5, 3))
    link = union(arc(46, 37, 7.5, 3.2, 60, 300), arc(66, 37, 7.5, 3.2, 240, 120 + 360),
                 segment(50, 37, 62, 37, 3.2))
    cast = cast_arcs(27, 54, 20, 3.6)
    plain = rgba("#EAF3F7")
    save("basic/status_waiting", w, h, panel(plain) + dots)
    save("basic/status_pairing", w, h, panel(plain) + [(link, rgba(ACCENT))])
    save("basic/status_connected", w, h, panel(plain) + [(link, rgba(ACCENT))]
         + badge(OK_GREEN, check))
    save("basic/status_casting", w, h, panel(vertical("#BFE6F8", "#8FD0EE", h))
         + [(cast, rgba(WHITE))])
    save("basic/status_offline", w, h, panel(plain) + [(link, rgba(ICON_SOFT))]
         + badge(DANGER, cross))


def main():
    save("basic/icon", 48, 48, app_icon(48))
    save("public/icon/tray", 32, 32, app_icon(32))
    title_buttons()
    state_fills()
    bell()
    enter_second_page()
    back_button()
    connect_button("basic/connect", 43, 6)
    connect_button("msg/connect", 28, 5)
    cast_direction_icons()
    display_tile("basic/display_mini", 116, 72)
    display_tile("basic/display", 186, 115)
    backgrounds()
    dialog_button_fills()
    message_icons()
    menu_images()
    share_content_glyphs()
    dongle_status_images()
    tab_selected()
    loading_animation()


if __name__ == "__main__":
    main()
