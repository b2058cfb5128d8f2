#!/usr/bin/env python3
"""Packs FOLDER into ZIP under the top-level name TOP. Python's zipfile marks every non-ASCII name as UTF-8
(flag 0x800), so "客服联系方式.txt" unpacks under its own name on Windows and elsewhere, which Info-ZIP's zip
does not promise. Entries are sorted, so the same folder gives the same listing.

Usage: make_zip.py FOLDER TOP ZIP
"""
import os
import sys
import zipfile


def main():
    folder, top, out = sys.argv[1:4]
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            relative = os.path.relpath(root, folder)
            inside = top if relative == "." else top + "/" + relative.replace(os.sep, "/")
            archive.write(root, inside + "/")
            for name in sorted(files):
                archive.write(os.path.join(root, name), inside + "/" + name)


if __name__ == "__main__":
    main()
