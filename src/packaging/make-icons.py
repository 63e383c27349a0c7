#!/usr/bin/python3
"""Renders brenso.svg into the PNG icons the program ships (icons/brenso-SIZE.png).

Run after changing brenso.svg: /usr/bin/python3 src/packaging/make-icons.py
Needs the GdkPixbuf introspection data and its SVG loader (librsvg).
"""
import os

import gi

gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf  # noqa: E402

SIZES = (32, 128, 256)
here = os.path.dirname(os.path.realpath(__file__))
out = os.path.join(here, 'icons')
os.makedirs(out, exist_ok=True)
for size in SIZES:
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(os.path.join(here, 'brenso.svg'), size, size)
    target = os.path.join(out, f'brenso-{size}.png')
    pixbuf.savev(target, 'png', [], [])
    print(target, pixbuf.get_width(), pixbuf.get_height())
