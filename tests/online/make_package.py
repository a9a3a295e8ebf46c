#!/usr/bin/env python3
"""Writes an update package (tar.gz) from a JSON list of entries:
  {"name": "calvora", "type": "file", "data": "...", "mode": 493}
  {"name": "lib", "type": "dir"}
  {"name": "lib/link", "type": "symlink", "target": "x"}
  {"name": "hard", "type": "hardlink", "target": "calvora"}
  {"name": "big", "type": "file", "random": 2097152}
Usage: make_package.py OUT.tar.gz ENTRIES.json"""
import io
import json
import os
import sys
import tarfile

out, spec = sys.argv[1], json.load(open(sys.argv[2]))
with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as tar:
    for e in spec:
        info = tarfile.TarInfo(e["name"])
        info.mtime = 1700000000
        kind = e.get("type", "file")
        if kind == "dir":
            info.type = tarfile.DIRTYPE
            info.mode = e.get("mode", 0o755)
            tar.addfile(info)
        elif kind in ("symlink", "hardlink"):
            info.type = tarfile.SYMTYPE if kind == "symlink" else tarfile.LNKTYPE
            info.linkname = e["target"]
            tar.addfile(info)
        else:
            data = os.urandom(e["random"]) if "random" in e else e.get("data", "").encode()
            info.size = len(data)
            info.mode = e.get("mode", 0o644)
            tar.addfile(info, io.BytesIO(data))
