#!/usr/bin/python3
"""Writes one small secondary-capture image per compressed transfer syntax
into OUTDIR: the uncompressed original by pydicom's writer, then encoded by
DCMTK (JPEG Baseline, JPEG Lossless, JPEG-LS Lossless, RLE) and GDCM (JPEG
2000 Lossless). Each file has a study, series and image of its own, so that
one node can hold them all; the original's pixels are in OUTDIR/pixels.raw.

usage: compressed_fixtures.py OUTDIR
Prints one line per file: "<syntax UID> <study> <series> <sop> <path>".
"""
import os
import subprocess
import sys

from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian

ROOT = "2.25.4242"
ROWS = COLS = 32
# (name, transfer syntax, the command that encodes IN into OUT)
SYNTAXES = [
    ("jpeg-baseline", "1.2.840.10008.1.2.4.50", ["dcmcjpeg", "+eb", "+un"]),
    ("jpeg-lossless", "1.2.840.10008.1.2.4.70", ["dcmcjpeg", "+e1"]),
    ("jpeg-ls", "1.2.840.10008.1.2.4.80", ["dcmcjpls", "+el"]),
    ("jpeg-2000", "1.2.840.10008.1.2.4.90", ["gdcmconv", "--j2k"]),
    ("rle", "1.2.840.10008.1.2.5", ["dcmcrle"]),
]


def pixels():
    return bytes((r * 8 + c * 3) & 0xFF for r in range(ROWS) for c in range(COLS))


def original(path, index):
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    meta.MediaStorageSOPInstanceUID = "%s.%d.1.1" % (ROOT, index)
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds = Dataset()
    ds.file_meta = meta
    ds.SOPClassUID = meta.MediaStorageSOPClassUID
    ds.SOPInstanceUID = meta.MediaStorageSOPInstanceUID
    ds.StudyInstanceUID = "%s.%d" % (ROOT, index)
    ds.SeriesInstanceUID = "%s.%d.1" % (ROOT, index)
    ds.PatientID = "000012345"
    ds.PatientName = "DOE^JOHN"
    ds.StudyDate, ds.StudyTime, ds.StudyID, ds.AccessionNumber = "20240102", "101010", "1", "A%d" % index
    ds.Modality, ds.ConversionType = "OT", "WSD"
    ds.SeriesNumber, ds.InstanceNumber = index, 1
    ds.SamplesPerPixel, ds.PhotometricInterpretation = 1, "MONOCHROME2"
    ds.Rows, ds.Columns = ROWS, COLS
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 8, 8, 7, 0
    ds.PixelData = pixels()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return ds


def main(out):
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "pixels.raw"), "wb") as f:
        f.write(pixels())
    for index, (name, ts, encode) in enumerate(SYNTAXES, start=1):
        plain = os.path.join(out, name + ".plain")
        ds = original(plain, index)
        path = os.path.join(out, name + ".dcm")
        subprocess.run(encode + [plain, path], check=True, stdout=subprocess.DEVNULL)
        os.remove(plain)
        print(ts, ds.StudyInstanceUID, ds.SeriesInstanceUID, ds.SOPInstanceUID, path)


if __name__ == "__main__":
    main(sys.argv[1])
