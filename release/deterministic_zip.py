"""Packs the files of a folder into a zip that depends on their bytes and names alone.

Usage: deterministic_zip.py OUT.zip FOLDER

Entries are sorted by name, stamped with SOURCE_DATE_EPOCH (UTC) and the mode rw-r--r--, and
compressed at a fixed level: the same files make the same zip on any machine with the same
Python and zlib. Names that are not ASCII are stored as UTF-8 and flagged so, which Windows'
own zip folders and 7-Zip read.
"""

import os
import sys
import time
import zipfile

# The zip format counts time from 1980.
EARLIEST = (1980, 1, 1, 0, 0, 0)


def entry_time():
    stamp = time.gmtime(int(os.environ["SOURCE_DATE_EPOCH"]))[:6]
    return max(stamp, EARLIEST)


def main(out, folder):
    names = sorted(os.listdir(folder))
    when = entry_time()
    with zipfile.ZipFile(out, "w") as archive:
        for name in names:
            info = zipfile.ZipInfo(name, date_time=when)
            info.create_system = 3  # the mode below is a Unix one
            info.external_attr = 0o100644 << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(folder, name), "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
