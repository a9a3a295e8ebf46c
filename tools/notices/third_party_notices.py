#!/usr/bin/env python3
"""Writes THIRD-PARTY-NOTICES.txt from what the program really ships: the npm
packages of the page bundle (the bundler's list) and the Debian packages whose
shared libraries the desktop program loads (ldd of an executable linked like
it, and of the modules it loads beside it), each with its licence text.

usage: third_party_notices.py BUNDLED_PACKAGES_JSON EXECUTABLE [MODULE...] OUT
"""
import glob
import json
import os
import re
import subprocess
import sys

LICENCE_FILES = re.compile(r"^(licen[cs]e|copying|notice)([.-].*)?$", re.IGNORECASE)


def npm_entries(list_path):
    with open(list_path, encoding="utf-8") as f:
        packages = json.load(f)
    out = []
    for p in packages:
        texts = []
        for name in sorted(os.listdir(p["root"])):
            path = os.path.join(p["root"], name)
            if LICENCE_FILES.match(name) and os.path.isfile(path):
                with open(path, encoding="utf-8", errors="replace") as f:
                    texts.append(f.read().strip())
        text = "\n\n".join(texts) or f"The package carries no licence file; its package.json names the licence {p['license']}."
        out.append((p["name"], p["version"], p["license"], text))
    return out


def shared_libraries(binaries):
    libs = set()
    for binary in binaries:
        ldd = subprocess.run(["ldd", binary], check=True, capture_output=True, text=True).stdout
        for line in ldd.splitlines():
            m = re.search(r"(/\S+) \(0x", line)
            if m:
                libs.add(os.path.realpath(m.group(1)))
    return sorted(libs)


def owning_packages(paths):
    """Debian package of each library; merged /usr means a path may be listed under /lib or /usr/lib."""
    owners = {}
    for path in paths:
        candidates = [path, path.replace("/usr/lib/", "/lib/", 1), path.replace("/lib/", "/usr/lib/", 1)]
        for c in dict.fromkeys(candidates):
            r = subprocess.run(["dpkg-query", "-S", c], capture_output=True, text=True)
            if r.returncode == 0:
                owners[path] = r.stdout.split(":", 1)[0].strip()
                break
    return sorted(set(owners.values()))


def copyright_licence(text):
    """The licence of the "Files: *" stanza of a machine-readable copyright file, else the first one named."""
    stanzas = re.split(r"\n\s*\n", text)
    first = None
    for s in stanzas:
        lic = re.search(r"^License:\s*(.+)$", s, re.MULTILINE)
        if not lic:
            continue
        first = first or lic.group(1).strip()
        if re.search(r"^Files:\s*\*\s*$", s, re.MULTILINE):
            return lic.group(1).strip()
    return first or "see the licence text below"


def debian_entries(packages):
    out = []
    for pkg in packages:
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", pkg], capture_output=True, text=True).stdout
        path = f"/usr/share/doc/{pkg}/copyright"
        if not os.path.isfile(path):
            base = pkg.split(":")[0]
            found = glob.glob(f"/usr/share/doc/{base}*/copyright")
            path = found[0] if found else None
        text = open(path, encoding="utf-8", errors="replace").read().strip() if path else "No copyright file is installed."
        out.append((pkg, version, copyright_licence(text), text))
    return out


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    out = sys.argv[-1]
    page = npm_entries(sys.argv[1])
    system = debian_entries(owning_packages(shared_libraries(sys.argv[2:-1])))
    lines = [
        "Calvora — notices of the open-source parts",
        "",
        "Calvora contains open-source software. Each package keeps its own licence;",
        "the licence texts follow the list.",
        "",
        f"{len(page) + len(system)} packages: {len(page)} in the page, {len(system)} Debian packages the program loads.",
        "",
        "== The page (npm packages) ==",
    ]
    lines += [f"{n} {v} — {lic}" for n, v, lic, _ in page]
    lines += ["", "== The program (Debian packages) =="]
    lines += [f"{n} {v} — {lic}" for n, v, lic, _ in system]
    lines += ["", "== Licence texts =="]
    for n, v, _, text in page + system:
        lines += ["", "-" * 72, f"{n} {v}", "-" * 72, text]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    tmp = out + ".part"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
