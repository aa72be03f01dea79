#!/usr/bin/python3
"""Lists the streams of compound files as olefile reads them.

For every file named on the command line, one line per stream:
"<file>\t<name in hex>\t<size>\t<crc32 of the bytes>". The name is the stream's
own name (its last path component), hex-encoded as Latin-1 bytes so that control
characters such as the 0x05 of property-set streams survive the line format.
Exits with 77 when olefile is missing.
"""

import sys
import zlib

try:
    import olefile
except ImportError:
    sys.exit(77)


def main():
    for path in sys.argv[1:]:
        with olefile.OleFileIO(path) as ole:
            for parts in ole.listdir(streams=True, storages=False):
                data = ole.openstream(parts).read()
                name = parts[-1].encode("latin-1", "replace").hex()
                print("%s\t%s\t%d\t%d" % (path, name, ole.get_size(parts), zlib.crc32(data) & 0xFFFFFFFF))


if __name__ == "__main__":
    main()
