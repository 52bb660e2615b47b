# Writes an empty regf hive file (root key and one security cell), the
# smallest file hivex opens, to merge text exports into.
import struct, sys
def blank_hive(path):
    # one hbin, large enough that hivex never has to add another
    size = 1 << 20
    #: root nk cell then one sk cell
    sd = struct.pack('<BBHIIII', 1, 0, 0x8004, 0, 0, 0, 0)
    nk_off = 0x20
    name = b'ROOT'
    nk = struct.pack('<2sHQIIIIIIIIIIIIIIIHH', b'nk', 0x2C, 0, 0, 0xFFFFFFFF, 0, 0,
                     0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0, 0, 0, 0, len(name), 0) + name
    nk_cell_len = (4 + len(nk) + 7) & ~7
    sk_off = nk_off + nk_cell_len
    nk = struct.pack('<2sHQIIIIIIIIIIIIIIIHH', b'nk', 0x2C, 0, 0, 0xFFFFFFFF, 0, 0,
                     0xFFFFFFFF, 0xFFFFFFFF, 0, 0xFFFFFFFF, sk_off, 0xFFFFFFFF, 0, 0, 0, 0, 0, len(name), 0) + name
    sk = struct.pack('<2sHIIII', b'sk', 0, sk_off, sk_off, 1, len(sd)) + sd
    sk_cell_len = (4 + len(sk) + 7) & ~7
    hbin = bytearray(size)
    struct.pack_into('<4sIIIIQI', hbin, 0, b'hbin', 0, size, 0, 0, 0, 0)
    struct.pack_into('<i', hbin, nk_off, -nk_cell_len); hbin[nk_off+4:nk_off+4+len(nk)] = nk
    struct.pack_into('<i', hbin, sk_off, -sk_cell_len); hbin[sk_off+4:sk_off+4+len(sk)] = sk
    free_off = sk_off + sk_cell_len
    struct.pack_into('<i', hbin, free_off, size - free_off)
    base = bytearray(4096)
    struct.pack_into('<4sIIQIIIIIII', base, 0, b'regf', 1, 1, 0, 1, 3, 0, 1, nk_off, size, 1)
    csum = 0
    for i in range(0, 508, 4):
        csum ^= struct.unpack_from('<I', base, i)[0]
    struct.pack_into('<I', base, 508, csum)
    open(path, 'wb').write(bytes(base) + bytes(hbin))
blank_hive(sys.argv[1])
