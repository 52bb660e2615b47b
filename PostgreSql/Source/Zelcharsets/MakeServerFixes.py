#!/usr/bin/env python3
"""Writes ServerFixes.inc: where glibc's character set for a server encoding
converts otherwise than the server itself, the server's answer.

Run against a PostgreSQL server with a UTF8 database (psql reaches it
through the usual PG* variables):
    python3 MakeServerFixes.py > ServerFixes.inc
The rules below (which charset, how a character's bytes are split, which
EUC_TW planes iconv may produce) must match ServerText.cpp.
"""
import ctypes
import subprocess
import sys
import tempfile

# name, iconv charset, layout; the order is that of ServerText.cpp.
ENCODINGS = [
    ("WIN866", "CP866", "single"), ("WIN874", "CP874", "single"), ("GBK", "GBK", "double"),
    ("UHC", "CP949", "double"), ("BIG5", "BIG5", "double"), ("JOHAB", "JOHAB", "double"),
    ("WIN1250", "CP1250", "single"), ("WIN1251", "CP1251", "single"), ("WIN1252", "CP1252", "single"),
    ("WIN1253", "CP1253", "single"), ("WIN1254", "CP1254", "single"), ("WIN1255", "CP1255", "single"),
    ("WIN1256", "CP1256", "single"), ("WIN1257", "CP1257", "single"), ("WIN1258", "CP1258", "single"),
    ("KOI8R", "KOI8-R", "single"), ("KOI8U", "KOI8-U", "single"), ("ISO_8859_5", "ISO-8859-5", "single"),
    ("ISO_8859_6", "ISO-8859-6", "single"), ("ISO_8859_7", "ISO-8859-7", "single"),
    ("ISO_8859_8", "ISO-8859-8", "single"), ("LATIN1", "ISO-8859-1", "single"),
    ("LATIN2", "ISO-8859-2", "single"), ("LATIN3", "ISO-8859-3", "single"),
    ("LATIN4", "ISO-8859-4", "single"), ("LATIN5", "ISO-8859-9", "single"),
    ("LATIN6", "ISO-8859-10", "single"), ("LATIN7", "ISO-8859-13", "single"),
    ("LATIN8", "ISO-8859-14", "single"), ("LATIN9", "ISO-8859-15", "single"),
    ("GB18030", "GB18030", "gb18030"), ("SJIS", "CP932", "sjis"),
    ("EUC_JIS_2004", "EUC-JISX0213", "euc"), ("EUC_JP", "EUC-JP-MS", "euc"),
    ("EUC_CN", "EUC-CN", "euc"), ("EUC_KR", "EUC-KR", "euc"), ("EUC_TW", "EUC-TW", "euctw"),
]

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p] + [ctypes.c_void_p] * 4
FAIL = ctypes.c_size_t(-1).value


def conv(cd, data):
    libc.iconv(cd, None, None, None, None)
    inb = ctypes.create_string_buffer(data, len(data))
    outb = ctypes.create_string_buffer(64)
    ip, il = ctypes.c_void_p(ctypes.addressof(inb)), ctypes.c_size_t(len(data))
    op, ol = ctypes.c_void_p(ctypes.addressof(outb)), ctypes.c_size_t(64)
    r = libc.iconv(cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol))
    if r == FAIL or r > 0 or il.value:
        return None
    if libc.iconv(cd, None, None, ctypes.byref(op), ctypes.byref(ol)) == FAIL:
        return None
    return outb.raw[: 64 - ol.value]


def psql(sql):
    r = subprocess.run(["psql", "-X", "-q", "-At", "-F", " ", "-v", "ON_ERROR_STOP=1"], input=sql,
                       capture_output=True, text=True, check=True)
    return [line.split(" ") for line in r.stdout.splitlines() if line]


FUNCS = """
CREATE FUNCTION pg_temp.tc(t text, e name) RETURNS bytea LANGUAGE plpgsql AS $$
BEGIN RETURN convert_to(t, e); EXCEPTION WHEN others THEN RETURN NULL; END $$;
CREATE FUNCTION pg_temp.tf(b bytea, e name) RETURNS text LANGUAGE plpgsql AS $$
BEGIN RETURN convert_from(b, e); EXCEPTION WHEN others THEN RETURN NULL; END $$;
"""


def code_points(layout):
    cps = [c for c in range(0x80, 0x30000) if not 0xD800 <= c <= 0xDFFF]
    if layout == "gb18030":
        cps += list(range(0x30000, 0x110000, 97))
    return cps


def byte_space(layout):
    hi, any_ = range(0x80, 0x100), range(1, 0x100)
    if layout == "single":
        return [bytes([b]) for b in hi]
    out = [bytes([b]) for b in hi]
    if layout == "sjis":
        out += [bytes([a, b]) for a in hi if not 0xA1 <= a <= 0xDF for b in any_]
    elif layout == "gb18030":
        out += [bytes([a, b]) for a in hi for b in any_ if not 0x30 <= b <= 0x39]
        out += [bytes([a, b, c, d]) for a in range(0x81, 0x85) for b in range(0x30, 0x3A)
                for c in range(0x81, 0xFF) for d in range(0x30, 0x3A)]
        out += [bytes([a, b, c, d]) for a in range(0x85, 0xFF) for b in (0x30, 0x35, 0x39)
                for c in (0x81, 0x82, 0xA0, 0xFE) for d in (0x30, 0x39)]
    elif layout == "double":
        out += [bytes([a, b]) for a in hi for b in any_]
    else:  # euc, euctw
        out += [bytes([a, b]) for a in hi if a != 0x8F and (layout == "euc" or a != 0x8E) for b in any_]
        out += [bytes([0x8F, b, c]) for b in hi for c in hi]
        if layout == "euctw":
            out += [bytes([0x8E, p, b, c]) for p in (0xA1, 0xA2) for b in hi for c in hi]
    return out


def key(b):
    return int.from_bytes(b, "big")


def server_maps(name, layout):
    with tempfile.NamedTemporaryFile("w", suffix=".txt") as cf, \
            tempfile.NamedTemporaryFile("w", suffix=".txt") as bf:
        cf.write("\n".join(str(c) for c in code_points(layout)) + "\n")
        cf.flush()
        bf.write("\n".join(b.hex() for b in byte_space(layout)) + "\n")
        bf.flush()
        enc = psql(FUNCS + f"""
CREATE TEMP TABLE c(c int); \\copy c from {cf.name}
SELECT c, encode(pg_temp.tc(chr(c), '{name}'), 'hex') FROM c;""")
        dec = psql(FUNCS + f"""
CREATE TEMP TABLE b(h text); \\copy b from {bf.name}
SELECT h, encode(convert_to(pg_temp.tf(decode(h, 'hex'), '{name}'), 'UTF8'), 'hex') FROM b;""")
    e = {int(r[0]): bytes.fromhex(r[1]) if len(r) > 1 and r[1] else None for r in enc}
    d = {bytes.fromhex(r[0]): bytes.fromhex(r[1]).decode() if len(r) > 1 and r[1] else None for r in dec}
    return e, d


def euctw_allowed(b):
    # iconv's EUC-TW spells CNS planes 3 to 7 too; the server knows only
    # planes 1 and 2 (and writes plane 14, which comes from the fixes).
    return len(b) != 4 or b[1] in (0xA1, 0xA2)


def is_lead(layout, x):
    if layout in ("euc", "euctw"):
        return x in (0x8E, 0x8F) or 0xA1 <= x <= 0xFE
    if layout == "sjis":
        return 0x81 <= x <= 0x9F or 0xE0 <= x <= 0xFC
    return 0x81 <= x <= 0xFE


def trail_valid(layout, b):
    # Whether the bytes after a lead can continue it (ServerText.cpp reads a
    # lead byte with a character of its own alone where they cannot).
    if layout in ("euc", "euctw"):
        return all(0xA1 <= x <= 0xFE for x in b[1:])
    if len(b) == 4:
        return 0x81 <= b[2] <= 0xFE and 0x30 <= b[3] <= 0x39
    return 0x40 <= b[1] <= 0xFE and b[1] != 0x7F


def generate(name, charset, layout):
    enc_srv, dec_srv = server_maps(name, layout)
    to_cs = libc.iconv_open(charset.encode(), b"UTF-8")
    from_cs = libc.iconv_open(b"UTF-8", charset.encode())
    image = {}
    for c, b in enc_srv.items():
        if b is not None:
            image.setdefault(b, c)

    def wanted_decode(b):
        # What the server reads; for what it writes but cannot read back, what it wrote.
        s = dec_srv.get(b)
        if s is not None:
            return s
        return chr(image[b]) if b in image else None

    def base_decode(b):
        # A high byte alone is the start of a longer character, but in SJIS.
        if len(b) == 1 and layout != "single" and not (layout == "sjis" and 0xA1 <= b[0] <= 0xDF):
            return None
        if layout == "euctw" and not euctw_allowed(b):
            return None
        r = conv(from_cs, b)
        return r.decode() if r is not None else None

    dec_fix = {}  # bytes -> text or None (refused)
    singles = {}
    for b in sorted(dec_srv, key=len):
        if len(b) > 1 and dec_fix.get(b[:1]) and not (is_lead(layout, b[0]) and trail_valid(layout, b)):
            continue  # read as that single byte and what follows
        want, got = wanted_decode(b), base_decode(b)
        if want != got:
            dec_fix[b] = want
        if layout == "single":
            singles[b] = want

    def base_encode(c):
        r = conv(to_cs, chr(c).encode())
        if r is not None and layout == "euctw" and not euctw_allowed(r):
            return None
        return r

    inverse = {}
    if layout == "single":
        for b, t in sorted(singles.items()):
            if t is not None and len(t) == 1:
                inverse.setdefault(ord(t), b)
        base_encode = lambda c: inverse.get(c)  # noqa: E731

    enc_fix = []  # (lo, hi, bytes or None, reversible)
    for c in sorted(enc_srv):
        want, got = enc_srv[c], base_encode(c)
        if want == got:
            continue
        rev = want is not None and wanted_decode(want) == chr(c)
        if rev and dec_fix.get(want, "") == chr(c):
            del dec_fix[want]
        enc_fix.append([c, c, want, rev])
    # A refused range may run on over characters that both refuse, so that
    # it stops only at one either side converts.
    fixes = {f[0]: f for f in enc_fix}
    enc_runs, run = [], None
    for c in sorted(enc_srv):
        f = fixes.get(c)
        if enc_srv[c] is None and (f or run):
            if run is None:
                run = [c, c, None, False]
                enc_runs.append(run)
            run[1] = c if f else run[1]
            continue
        run = None
        if f:
            enc_runs.append(f)

    space = sorted(dec_srv, key=lambda b: (len(b), key(b)))
    dec_runs, run = [], None
    for b in space:
        fixed = b in dec_fix
        t = dec_fix[b] if fixed else wanted_decode(b)
        if t is not None and len(t) != 1:
            if fixed:
                sys.exit(f"{name}: {b.hex()} reads as {len(t)} characters")
        mergeable = not (layout == "gb18030" and len(b) == 4)
        if t is None and (fixed or run) and mergeable:
            if run is None or len(run[3]) != len(b):
                if not fixed:
                    run = None
                    continue
                run = [key(b), key(b), None, b]
                dec_runs.append(run)
            if fixed:
                run[1], run[3] = key(b), b
            continue
        run = None
        if fixed:
            dec_runs.append([key(b), key(b), None if t is None else ord(t), b])
    return enc_runs, dec_runs


def main():
    print("// Generated by MakeServerFixes.py from a PostgreSQL 15 server; do not edit.")
    print("// Where glibc's character set converts otherwise than the server.")
    for name, charset, layout in ENCODINGS:
        enc_runs, dec_runs = generate(name, charset, layout)
        ident = name.replace("_", "")
        print(f"\n// {name} over {charset}")
        print(f"constexpr TEncodeFix k{ident}Encode[] = {{")
        for lo, hi, b, rev in enc_runs:
            print(f"    {{0x{lo:X}, 0x{hi:X}, 0x{key(b) if b else 0:X}, {'true' if rev else 'false'}}},")
        print("    {0x110000, 0x110000, 0, false},\n};")
        print(f"constexpr TDecodeFix k{ident}Decode[] = {{")
        for lo, hi, c, _ in dec_runs:
            print(f"    {{0x{lo:X}, 0x{hi:X}, 0x{c or 0:X}}},")
        print("    {0xFFFFFFFF, 0xFFFFFFFF, 0},\n};")


if __name__ == "__main__":
    main()
