#!/usr/bin/env python3
"""The instances of a work set, compressed one by one with zlib's gzip at level 6.

    work-set-gzip.py FOLDER BOUNDARY [--write DIR] [--write-raw DIR]

Reads the multipart bodies of a work set (body-*.bin, parts separated by
BOUNDARY), compresses each DICOM file alone with zlib at level 6 in gzip
framing, on one thread, and prints the CPU seconds that the compression
took ("zlib_seconds S") and the compressed bytes ("gzip_bytes N"). With
--write, the compressed files also go to DIR as NNNNNN.dcm.gz (the bodies
that the managed-server baseline posts), unless DIR already holds them.
With --write-raw, the DICOM files themselves go to DIR as NNNNNN.dcm, as
they are (the small-instance baseline posts them), and nothing is compressed.
"""

import argparse
import glob
import os
import time
import zlib


def instances(folder, boundary):
    delimiter = b"--" + boundary.encode()
    for path in sorted(glob.glob(os.path.join(folder, "body-*.bin"))):
        with open(path, "rb") as body:
            content = body.read()
        for part in content.split(delimiter)[1:]:
            if part.startswith(b"--"):
                break  # the closing delimiter
            headers_end = part.index(b"\r\n\r\n") + 4
            length = None
            for line in part[:headers_end].split(b"\r\n"):
                if line.lower().startswith(b"content-length:"):
                    length = int(line.split(b":", 1)[1])
            dicom = part[headers_end:-2]  # without the CRLF before the next delimiter
            if length is not None and len(dicom) != length:
                raise ValueError("%s: a part of %d bytes announces %d" % (path, len(dicom), length))
            yield dicom


def write_raw(folder, boundary, target):
    if os.path.exists(os.path.join(target, "done")):
        return
    os.makedirs(target, exist_ok=True)
    for index, dicom in enumerate(instances(folder, boundary)):
        with open(os.path.join(target, "%06d.dcm" % index), "wb") as file:
            file.write(dicom)
    open(os.path.join(target, "done"), "w").close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("boundary")
    parser.add_argument("--write")
    parser.add_argument("--write-raw")
    arguments = parser.parse_args()

    if arguments.write_raw is not None:
        write_raw(arguments.folder, arguments.boundary, arguments.write_raw)
        return

    write = arguments.write
    if write is not None and os.path.exists(os.path.join(write, "done")):
        write = None
    if write is not None:
        os.makedirs(write, exist_ok=True)

    seconds = 0.0
    total = 0
    for index, dicom in enumerate(instances(arguments.folder, arguments.boundary)):
        start = time.process_time()
        compressor = zlib.compressobj(6, zlib.DEFLATED, 31)
        compressed = compressor.compress(dicom) + compressor.flush()
        seconds += time.process_time() - start
        total += len(compressed)
        if write is not None:
            with open(os.path.join(write, "%06d.dcm.gz" % index), "wb") as target:
                target.write(compressed)

    if write is not None:
        open(os.path.join(write, "done"), "w").close()
    print("zlib_seconds %.3f" % seconds)
    print("gzip_bytes %d" % total)


if __name__ == "__main__":
    main()
