#!/usr/bin/env python3
"""Fails when an include runs up the stack of src/ folders.

The stack, from the ground up: base, config, ports, services, shell, linux;
main.cpp sits on top. A file may include headers of its own folder and of the
folders below it. Only the adapter (src/linux) includes the desktop's C
libraries. Unit tests never include the adapter.

The adapter has a stack of its own, from the ground up: the helpers at its
root (GLib holders, X11), io, then the desktop's services (idle, tray,
notifications, desktop: side by side, none includes another), the page
bridge, the web view, and the application that composes them all.
"""
import pathlib
import re
import sys

STACK = ["base", "config", "ports", "services", "shell", "linux"]
# Headers generated at build time are data, usable from any floor.
GENERATED = {"embedded"}
DESKTOP_HEADERS = re.compile(r"^(gtk|gdk|webkit2|jsc|gio|glib|glib-object|gobject|curl|X11|libdbusmenu-glib|canberra)[/.]")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)

ADAPTER_STACK = [{""}, {"io"}, {"idle", "tray", "notifications", "desktop"}, {"bridge"}, {"web_view"}, {"app"}]

root = pathlib.Path(__file__).resolve().parent.parent
problems = []


def floor_of(include):
    top = include.split("/", 1)[0]
    return STACK.index(top) if top in STACK else None


for path in sorted((root / "src").rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    relative = path.relative_to(root / "src")
    own = STACK.index(relative.parts[0]) if len(relative.parts) > 1 else len(STACK)
    for kind, include in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
        if kind == "<":
            if DESKTOP_HEADERS.match(include) and relative.parts[0] != "linux":
                problems.append(f"src/{relative}: <{include}> belongs to the adapter (src/linux)")
            continue
        if include.split("/", 1)[0] in GENERATED:
            continue
        floor = floor_of(include)
        if floor is None:
            problems.append(f"src/{relative}: \"{include}\" is not under a folder of the stack")
        elif floor > own:
            problems.append(f"src/{relative}: \"{include}\" runs up the stack")



def adapter_folder(parts):
    """The adapter's folder of a path below src/linux: "" for its root."""
    return parts[0] if len(parts) > 1 else ""


def adapter_floor(folder):
    for floor, folders in enumerate(ADAPTER_STACK):
        if folder in folders:
            return floor
    return None


for path in sorted((root / "src" / "linux").rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    relative = path.relative_to(root / "src" / "linux")
    own_folder = adapter_folder(relative.parts)
    own = adapter_floor(own_folder)
    if own is None:
        problems.append(f"src/linux/{relative}: the folder {own_folder} has no place in the adapter's stack")
        continue
    for kind, include in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
        if kind != '"' or not include.startswith("linux/"):
            continue
        folder = adapter_folder(include.split("/")[1:])
        floor = adapter_floor(folder)
        if floor is None:
            problems.append(f"src/linux/{relative}: \"{include}\" is not under a folder of the adapter's stack")
        elif floor > own:
            problems.append(f"src/linux/{relative}: \"{include}\" runs up the adapter's stack")
        elif floor == own and folder != own_folder:
            problems.append(f"src/linux/{relative}: \"{include}\" is a neighbour's; they stand side by side")

for path in sorted((root / "tests" / "unit").rglob("*")):
    if path.suffix not in (".h", ".cpp"):
        continue
    for kind, include in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
        if (kind == '"' and include.startswith("linux/")) or (kind == "<" and DESKTOP_HEADERS.match(include)):
            problems.append(f"{path.relative_to(root)}: unit tests run without the adapter, but include {include}")

for line in problems:
    print(line)
if problems:
    sys.exit(1)
print("layers: every include runs down the stack")
