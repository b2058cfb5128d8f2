#!/usr/bin/env python3
"""The Windows packages as they ship: the zip's non-ASCII names carry the UTF-8 flag (so "客服联系方式.txt"
unpacks under its own name), the engine copy, ffmpeg and ffprobe lie under the names the program reads with
ffmpeg's licence and notice beside them, the version information speaks Chinese and English, and the signed
files verify against the certificate they were signed with; the import check holds the tools in resources/ to
Windows' DLLs alone.

Usage: package_test.py ZIP SETUP.exe ENGINE_EXE [SIGNING_CA.pem]
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def fail(message):
    print("package_test: FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def version_names(data, language):
    """The ProductName of the version information's string table for LANGUAGE ("0804": Simplified Chinese),
    whatever its code page."""
    key = re.search(re.escape(language.encode("utf-16-le")) + b"(?:[0-9a-fA-F]\x00){4}", data)
    if not key:
        return None
    at = key.end()
    name = "ProductName".encode("utf-16-le")
    start = data.find(name, at, at + 4096)
    if start < 0:
        return None
    start += len(name)
    while data[start:start + 2] == b"\0\0":  # padding to the value
        start += 2
    end = start
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[start:end].decode("utf-16-le")


def main():
    zip_path, setup, engine = sys.argv[1:4]
    ca = sys.argv[4] if len(sys.argv) > 4 else None
    top = os.path.basename(zip_path)[:-len(".zip")]
    with zipfile.ZipFile(zip_path) as archive:
        infos = {info.filename: info for info in archive.infolist()}
        wide = [name for name in infos if not name.isascii()]
        if not wide:
            fail("no non-ASCII name in the zip")
        for name in wide:
            if not infos[name].flag_bits & 0x800:
                fail("%s is stored without the UTF-8 flag" % name)
        resources = top + "/resources/"
        for name in ("客服联系方式.txt", "download-engine.exe", "ffmpeg.exe", "ffprobe.exe", "FFmpeg-README.txt",
                     "FFmpeg-COPYING-GPLv3.txt"):
            if resources + name not in infos:
                fail("the zip lacks resources/" + name)
        if resources + "yt-dlp.exe" in infos:
            fail("the engine copy also ships as yt-dlp.exe, a name the program never reads")
        with open(engine, "rb") as f:
            if archive.read(resources + "download-engine.exe") != f.read():
                fail("the zip's engine copy is not the one the program was built to trust")
        notice = archive.read(resources + "FFmpeg-README.txt").decode("utf-8")
        if "unknown" in notice or "GNU" not in notice or "ffmpeg.org" not in notice:
            fail("the ffmpeg notice lacks a version, the licence or the sources:\n" + notice)
        if b"GNU GENERAL PUBLIC LICENSE" not in archive.read(resources + "FFmpeg-COPYING-GPLv3.txt"):
            fail("FFmpeg-COPYING-GPLv3.txt is not the GPL")
        programs = [name for name in (top + "/tovalo.exe", top + "/tovalo-worker.exe") if name in infos]
        with tempfile.TemporaryDirectory() as unpacked:
            archive.extractall(unpacked)
            # The import check passes the folder as shipped, and fails it once a tool in resources/ needs the
            # program's DLLs (as a Qt-built engine copy would, in the user's engine folder where none lie).
            check = [os.path.join(HERE, "..", "..", "packaging", "windows", "check_imports.sh"),
                     os.path.join(unpacked, top)]
            result = subprocess.run(["bash"] + check, capture_output=True, text=True)
            if result.returncode != 0:
                fail("the import check fails the shipped folder:\n" + result.stderr)
            tool = os.path.join(unpacked, top, "resources", "download-engine.exe")
            shutil.copyfile(os.path.join(unpacked, top, "tovalo.exe"), tool)
            result = subprocess.run(["bash"] + check, capture_output=True, text=True)
            if result.returncode == 0 or "resources/download-engine.exe imports Qt6" not in result.stderr:
                fail("the import check passed a tool that needs the program's DLLs:\n" + result.stderr)
            os.remove(tool)
            signed = [os.path.join(unpacked, name) for name in programs] + [setup]
            with open(signed[0], "rb") as f:
                program = f.read()
            for block, expected in (("0409", "Tovalo Pro"), ("0804", "拓瓦洛 Pro")):
                with open(setup, "rb") as f:
                    found = version_names(f.read(), block)
                if found != expected:
                    fail("the installer's version information %s names %r, not %r" % (block, found, expected))
                found = version_names(program, block)
                if found != expected:
                    fail("tovalo.exe's version information %s names %r, not %r" % (block, found, expected))
            if ca:
                for path in signed:
                    result = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", path],
                                            capture_output=True, text=True)
                    if result.returncode != 0:
                        fail("%s does not verify:\n%s" % (os.path.basename(path), result.stdout + result.stderr))
    print("package_test: passed (%d entries, %d signed files checked)" % (len(infos), len(signed) if ca else 0))


if __name__ == "__main__":
    main()
