#!/usr/bin/python3
"""A desktop's panel on X11: a dock window along the top or bottom edge of
the screen that reserves its height with _NET_WM_STRUT_PARTIAL, so the window
manager takes it out of the work area (_NET_WORKAREA).

Usage: strut_panel.py HEIGHT top|bottom. Prints "ready" once mapped and stays
until stdin closes."""

import sys

from Xlib import X, Xatom, display


def main():
    height, edge = int(sys.argv[1]), sys.argv[2]
    d = display.Display()
    screen = d.screen()
    width, screen_height = screen.width_in_pixels, screen.height_in_pixels
    y = 0 if edge == "top" else screen_height - height
    panel = screen.root.create_window(0, y, width, height, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                      background_pixel=screen.white_pixel)
    atom = d.intern_atom
    panel.change_property(atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32, [atom("_NET_WM_WINDOW_TYPE_DOCK")])
    top, bottom = (height, 0) if edge == "top" else (0, height)
    # left, right, top, bottom, then the start and end of each along its edge.
    partial = [0, 0, top, bottom, 0, 0, 0, 0, 0, width - 1 if top else 0, 0, width - 1 if bottom else 0]
    panel.change_property(atom("_NET_WM_STRUT_PARTIAL"), Xatom.CARDINAL, 32, partial)
    panel.change_property(atom("_NET_WM_STRUT"), Xatom.CARDINAL, 32, partial[:4])
    panel.set_wm_name("panel")
    panel.map()
    d.sync()
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
