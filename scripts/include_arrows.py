#!/usr/bin/env python3
"""Lists the include arrows between the folders of the product code (and between simhost's
wings) and checks them against the house's rules (DESIGN.md): every arrow one of those the
rules allow, so none points back. Prints each arrow with the number of includes behind it;
exits 1 naming every include that breaks a rule."""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

# Who may include whom, between the top-level folders.
ALLOWED = {
    "host": set(),
    "scene": {"host"},
    "shading": {"host", "scene"},
    "overlay": {"host", "scene"},
    "effect": {"host", "scene", "shading", "overlay"},
    "helper": {"host"},
    # The PiPL tables take each plug-in's names and version from its own header.
    "resources": {"host", "effect", "helper"},
    "simhost": {"host"},
    "tools": {"host", "simhost"},
}
# simhost's wings, lowest first: each may include its own and the ones before it.
# "simhost" is the host itself (simhost.h, simhost.cpp).
WINGS = ["core", "images", "model", "simhost", "suites", "render"]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def part_of(path):
    """The folder a file belongs to: top-level folder, or simhost/WING for simhost's wings."""
    parts = pathlib.PurePosixPath(path).parts
    if parts[0] == "simhost":
        return "simhost/" + (parts[1] if len(parts) > 2 else "simhost")
    return parts[0]


def allowed(src, dst):
    if src == dst:
        return True
    if src.startswith("simhost/") and dst.startswith("simhost/"):
        return WINGS.index(dst.split("/")[1]) < WINGS.index(src.split("/")[1])
    top_src, top_dst = src.split("/")[0], dst.split("/")[0]
    if top_src == top_dst:
        return True
    return top_dst in ALLOWED.get(top_src, set())


def main():
    arrows = {}
    broken = []
    for folder in ALLOWED:
        for f in sorted((ROOT / folder).rglob("*")):
            if f.suffix not in (".h", ".c", ".cpp", ".in") or not f.is_file():
                continue
            rel = f.relative_to(ROOT).as_posix()
            src = part_of(rel)
            for n, line in enumerate(f.read_text(errors="replace").splitlines(), 1):
                m = INCLUDE.match(line)
                if not m or "/" not in m.group(1) or not (ROOT / m.group(1)).exists():
                    continue
                dst = part_of(m.group(1))
                if dst == src:
                    continue
                arrows[(src, dst)] = arrows.get((src, dst), 0) + 1
                if not allowed(src, dst):
                    broken.append(f"{rel}:{n}: {src} -> {dst} ({m.group(1)})")
    for (src, dst), count in sorted(arrows.items()):
        print(f"{src} -> {dst}: {count}")
    if broken:
        print("arrows against the rules:", *broken, sep="\n  ")
        return 1
    print(f"{len(arrows)} arrows, every one allowed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
