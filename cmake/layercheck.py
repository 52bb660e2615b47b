#!/usr/bin/env python3
"""Lists the symbols a module's archive needs that neither the archive nor its
declared dependencies' archives define, as an assembler file of references.

Linking that file with nothing but the system libraries then fails, naming
each symbol, when the module uses a module it has not declared.

usage: layercheck.py OUT.S MODULE.a [DEP.a ...]
"""
import subprocess
import sys


def symbols(archive):
    out = subprocess.run(["nm", "-g", "-P", archive], check=True, capture_output=True,
                         text=True).stdout
    undefined, defined = set(), set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 2 or parts[0].endswith(":"):
            continue  # archive member headers
        name, kind = parts[0], parts[1]
        if kind == "U":
            undefined.add(name)
        elif kind not in ("w", "v"):
            defined.add(name)
    return undefined, defined


def main():
    out, module, deps = sys.argv[1], sys.argv[2], sys.argv[3:]
    need, have = symbols(module)
    for dep in deps:
        have |= symbols(dep)[1]
    missing = sorted(need - have)
    with open(out, "w") as f:
        f.write("// Generated: what %s needs from outside its declared modules.\n" % module)
        f.write('.section .note.GNU-stack,"",@progbits\n')
        f.write(".section .data.rel.ro\n")
        for name in missing:
            f.write(".quad %s\n" % name)


if __name__ == "__main__":
    main()
