#!/usr/bin/python3
"""Compressed images retrieved from independent DICOM nodes by the program
itself: calvora-invoke runs dimse_listen and dimse_image (C-GET and C-MOVE)
against dcmqrscp, PixelMed's DicomAndWebStorageServer and an Odil node, each
holding one image per compressed syntax (compressed_fixtures.py). Each image
that comes must be a Part 10 file whose Transfer Syntax UID is the one it was
stored in and whose Pixel Data is encoded the way that syntax says, and it
must decode (dcmdjpeg, dcmdjpls, dcmdrle, gdcmconv) to the original pixels
(JPEG Baseline within a small error).

Two cells are failures by the node's own make, and must fail without a file:
PixelMed's archive takes uncompressed storage contexts only on an association
it is asked on, and does not convert, so it cannot give a compressed image by
C-GET; and an Odil node that proposes only uncompressed contexts for C-MOVE
writes the compressed fragments on one of them, which the receiver refuses
(a failed sub-operation) rather than keep a file that names one syntax and
holds another: the image does not come.

Runs in a private network namespace (every peer listens on all interfaces).
Prints the table of outcomes (node x syntax x C-GET/C-MOVE) and exits 1 when
a cell is not as expected.

usage: compressed_interop.py CALVORA_INVOKE [PEER...]
PEER: dcmqrscp, pixelmed, odil, odil-uncompressed (all by default).
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"  # the system's, which has pydicom and Odil
RX_PORT = 11112  # in the namespace of this run only
NAMES = {
    "1.2.840.10008.1.2.4.50": "JPEG Baseline",
    "1.2.840.10008.1.2.4.70": "JPEG Lossless",
    "1.2.840.10008.1.2.4.80": "JPEG-LS",
    "1.2.840.10008.1.2.4.90": "JPEG 2000",
    "1.2.840.10008.1.2.5": "RLE",
}
DECODERS = {
    "1.2.840.10008.1.2.4.50": ["dcmdjpeg"],
    "1.2.840.10008.1.2.4.70": ["dcmdjpeg"],
    "1.2.840.10008.1.2.4.80": ["dcmdjpls"],
    "1.2.840.10008.1.2.4.90": ["gdcmconv", "--raw"],
    "1.2.840.10008.1.2.5": ["dcmdrle"],
}
ENV = dict(os.environ, TCP_NODELAY="1")
PIXELS = ""  # the original pixels, written with the fixtures


def enter_private_network():
    if os.environ.get("CLV_IN_NETNS") == "1":
        return
    if shutil.which("unshare") is None or subprocess.run(["unshare", "-n", "true"]).returncode != 0:
        print("no private network namespace here: skipped")
        sys.exit(77)
    args = ["unshare", "-n", "--", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", sys.executable] + sys.argv
    os.execvpe("unshare", args, dict(os.environ, CLV_IN_NETNS="1"))


def wait_port(port, timeout=30.0):
    end = time.time() + timeout
    while time.time() < end:
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return True
        time.sleep(0.1)
    return False


def wait_listening(port, timeout=30.0):
    """Without connecting: Odil serves one connection at a time and would take a probe for one."""
    end = time.time() + timeout
    needle = ":%04X" % port
    while time.time() < end:
        for table in ("/proc/net/tcp", "/proc/net/tcp6"):
            try:
                with open(table) as f:
                    for line in f.readlines()[1:]:
                        cols = line.split()
                        if cols[1].endswith(needle) and cols[3] == "0A":
                            return True
            except OSError:
                pass
        time.sleep(0.1)
    return False


class Peer:
    def __init__(self, argv, log, env=None):
        self.log = open(log, "w")
        self.proc = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT, env=env or ENV)

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.log.close()


def fixtures(work):
    out = subprocess.run([PYTHON, os.path.join(HERE, "compressed_fixtures.py"), os.path.join(work, "files")],
                         check=True, capture_output=True, text=True).stdout
    rows = []
    for line in out.splitlines():
        ts, study, series, sop, path = line.split()
        rows.append({"ts": ts, "study": study, "series": series, "sop": sop, "path": path})
    return rows


# ---- the nodes: each yields (AE title, port) once it holds the files

DCMQRSCP_PROFILE = """[[TransferSyntaxes]]
[Uncompressed]
TransferSyntax1 = LocalEndianExplicit
TransferSyntax2 = LittleEndianImplicit
[Stored]
TransferSyntax1 = LocalEndianExplicit
TransferSyntax2 = LittleEndianImplicit
TransferSyntax3 = 1.2.840.10008.1.2.4.70
TransferSyntax4 = 1.2.840.10008.1.2.4.50
TransferSyntax5 = 1.2.840.10008.1.2.4.80
TransferSyntax6 = 1.2.840.10008.1.2.4.90
TransferSyntax7 = 1.2.840.10008.1.2.5
[Outgoing]
TransferSyntax1 = {held}
TransferSyntax2 = LocalEndianExplicit
TransferSyntax3 = LittleEndianImplicit
[[PresentationContexts]]
[In]
PresentationContext1 = FINDStudyRootQueryRetrieveInformationModel\\Uncompressed
PresentationContext2 = MOVEStudyRootQueryRetrieveInformationModel\\Uncompressed
PresentationContext3 = GETStudyRootQueryRetrieveInformationModel\\Uncompressed
PresentationContext4 = VerificationSOPClass\\Uncompressed
PresentationContext5 = SecondaryCaptureImageStorage\\Stored
[Out]
PresentationContext1 = SecondaryCaptureImageStorage\\Outgoing
[[Profiles]]
[In]
PresentationContexts = In
SCPSCURoleSelection = GetRoles
[Out]
PresentationContexts = Out
[[SCPSCURoleSelection]]
[GetRoles]
Role1 = SecondaryCaptureImageStorage\\BOTH
"""
def start_dcmqrscp(work, row, port):
    """dcmqrscp holding the one file: it accepts every syntax it stores, uncompressed first (as DCMTK's
    profiles are written), and sends on the first context accepted for the class; for C-MOVE it proposes
    the syntax the file is stored in, then the uncompressed ones."""
    db = os.path.join(work, "qrdb")
    os.makedirs(db, exist_ok=True)
    cfg = os.path.join(work, "dcmqrscp.cfg")
    with open(cfg, "w") as f:
        f.write("NetworkTCPPort = %d\nMaxPDUSize = 16384\nMaxAssociations = 16\n" % port)
        f.write("HostTable BEGIN\ncalvora = (CALVORA, 127.0.0.1, %d)\nHostTable END\n" % RX_PORT)
        f.write("VendorTable BEGIN\nVendorTable END\nAETable BEGIN\n")
        f.write("DCMQRSCP %s RW (200, 1024mb) ANY\nAETable END\n" % db)
    prof = os.path.join(work, "assoc.cfg")
    with open(prof, "w") as f:
        f.write(DCMQRSCP_PROFILE.replace("{held}", row["ts"]))
    subprocess.run(["dcmqridx", db, row["path"]], check=True, env=ENV)
    peer = Peer(["dcmqrscp", "-dhl", "-c", cfg, "-xf", prof, "In", "Out", str(port)],
                os.path.join(work, "dcmqrscp.log"))
    if not wait_port(port):
        raise RuntimeError("dcmqrscp did not listen")
    return peer, "DCMQRSCP"


def start_pixelmed(work, rows, port):
    """PixelMed's archive (DicomAndWebStorageServer) over the files as they are: its storage service
    takes uncompressed objects only, so its database is built from the files by PixelMed's own indexer."""
    images = os.path.join(work, "pixelmed-images")
    os.makedirs(images, exist_ok=True)
    for r in rows:
        shutil.copy(r["path"], images)
    db = os.path.join(work, "pixelmed-db")
    jar = ["java", "-Djava.awt.headless=true", "-cp", "/usr/share/java/pixelmed.jar"]
    subprocess.run(jar + ["com.pixelmed.database.RebuildDatabaseFromInstanceFiles",
                          "PatientStudySeriesConcatenationInstanceModel", db, images],
                   check=True, capture_output=True)
    props = os.path.join(work, "pixelmed.properties")
    with open(props, "w") as f:
        f.write("Dicom.ListeningPort=%d\nDicom.CalledAETitle=PIXELMED\nDicom.CallingAETitle=PIXELMED\n" % port)
        f.write("Dicom.PrimaryDeviceType=ARCHIVE\nDicom.RemoteAEs=calvora\n")
        f.write("Dicom.RemoteAEs.calvora.CalledAETitle=CALVORA\nDicom.RemoteAEs.calvora.HostNameOrIPAddress=127.0.0.1\n")
        f.write("Dicom.RemoteAEs.calvora.Port=%d\nDicom.RemoteAEs.calvora.QueryModel=STUDYROOT\n" % RX_PORT)
        f.write("Dicom.RemoteAEs.calvora.PrimaryDeviceType=WSD\n")
        f.write("Application.SavedImagesFolderName=%s\n" % images)
        f.write("Application.DatabaseFileName=%s\n" % db)
        f.write("Application.DatabaseServerName=calvoratest\nWebServer.ListeningPort=%d\n" % (port + 1))
    peer = Peer(jar + ["com.pixelmed.server.DicomAndWebStorageServer", props], os.path.join(work, "pixelmed.log"))
    if not wait_listening(port, 90):
        raise RuntimeError("PixelMed did not listen")
    return peer, "PIXELMED"


def start_odil(work, rows, port, propose="held"):
    files = os.path.join(work, "odil-files")
    os.makedirs(files, exist_ok=True)
    for r in rows:
        shutil.copy(r["path"], files)
    peer = Peer([PYTHON, os.path.join(HERE, "odil_peer.py"), str(port), files, os.path.join(work, "odil-assoc.log"),
                 str(RX_PORT), propose], os.path.join(work, "odil.log"))
    if not wait_listening(port):
        raise RuntimeError("Odil did not listen")
    return peer, "ODIL"


# ---- one retrieval through the program, and the check of what it stored


def retrieve(invoke, work, aet, port, row, how):
    out = os.path.join(work, "%s-%s.dcm" % (how, row["sop"]))
    script = os.path.join(work, "script")
    node = '{"aet":"%s","host":"127.0.0.1","port":%d,"retrieve":"%s","ownAet":"CALVORA"}' % (aet, port, how)
    with open(script, "w") as f:
        f.write('dimse_listen {"ownAet":"CALVORA","port":%d,"on":true}\n' % RX_PORT)
        f.write('--out %s dimse_image {"node":%s,"studyUid":"%s","seriesUid":"%s","sopUid":"%s"}\n' %
                (out, node, row["study"], row["series"], row["sop"]))
    r = subprocess.run([invoke, "--script", script], capture_output=True, text=True, timeout=600,
                       env=dict(ENV, XDG_DATA_HOME=os.path.join(work, "data")))
    if r.returncode != 0 or not os.path.exists(out):
        lines = [l for l in r.stdout.splitlines() if l.strip()]
        return "fails: " + (lines[-1] if lines else r.stderr.strip()[-200:])
    return check_file(work, out, row)


def meta_syntax(path):
    import pydicom
    return str(pydicom.dcmread(path, stop_before_pixels=True).file_meta.TransferSyntaxUID).rstrip("\0 ")


def pixel_bytes(path):
    import pydicom
    return pydicom.dcmread(path).PixelData


def check_file(work, path, row):
    ts = meta_syntax(path)
    if ts != row["ts"]:
        return "stored as %s" % (NAMES.get(ts, ts) or "?")
    dump = subprocess.run(["dcmdump", "+P", "7fe0,0010", "-q", path], capture_output=True, text=True).stdout
    if "PixelSequence" not in dump:
        return "Pixel Data not encapsulated under %s" % NAMES[ts]
    decoded = path + ".raw.dcm"
    d = subprocess.run(DECODERS[ts] + [path, decoded], capture_output=True, text=True)
    if d.returncode != 0 or not os.path.exists(decoded):
        return "does not decode: " + (d.stderr.strip().splitlines() or ["?"])[-1]
    with open(PIXELS, "rb") as f:
        want = f.read()
    got = pixel_bytes(decoded)
    if len(got) != len(want):
        return "decodes to %d bytes, not %d" % (len(got), len(want))
    worst = max(abs(a - b) for a, b in zip(got, want))
    lossy = ts == "1.2.840.10008.1.2.4.50"
    if worst > (24 if lossy else 0):
        return "decoded pixels differ by up to %d" % worst
    return "ok"


# Cells that must fail, and how: "fails" (any failure, no file) or a text the failure must hold.
EXPECTED_FAILURES = {
    ("pixelmed", "get"): "fails",
    # Odil answers the C-MOVE with success whatever the receiver answered its C-STORE.
    ("odil-uncompressed", "move"): "PACS ไม่ได้ส่งภาพนี้มา",
}
METHODS = {"odil-uncompressed": ("move",)}


def as_expected(peer_name, how, cell):
    want = EXPECTED_FAILURES.get((peer_name, how))
    if want is None:
        return cell == "ok"
    return cell.startswith("fails: ") and (want == "fails" or want in cell)


def main():
    enter_private_network()
    invoke = sys.argv[1]
    peers = sys.argv[2:] or ["dcmqrscp", "pixelmed", "odil", "odil-uncompressed"]
    work = tempfile.mkdtemp(prefix="clv-interop-")
    rows = fixtures(work)
    global PIXELS
    PIXELS = os.path.join(work, "files", "pixels.raw")
    table = {}
    try:
        for peer_name in peers:
            port = 4000 + len(table)
            if peer_name == "dcmqrscp":
                # One node per syntax: each proposes its own syntax for C-MOVE.
                for i, row in enumerate(rows):
                    sub = os.path.join(work, "dcmqrscp-%d" % i)
                    os.makedirs(sub)
                    peer, aet = start_dcmqrscp(sub, row, port + 100 + i)
                    try:
                        for how in ("get", "move"):
                            table[(peer_name, row["ts"], how)] = retrieve(invoke, sub, aet, port + 100 + i, row, how)
                    finally:
                        peer.stop()
                continue
            sub = os.path.join(work, peer_name)
            os.makedirs(sub)
            if peer_name == "pixelmed":
                peer, aet = start_pixelmed(sub, rows, port + 200)
            else:
                peer, aet = start_odil(sub, rows, port + 200, "uncompressed" if peer_name == "odil-uncompressed" else "held")
            try:
                for row in rows:
                    for how in METHODS.get(peer_name, ("get", "move")):
                        table[(peer_name, row["ts"], how)] = retrieve(invoke, sub, aet, port + 200, row, how)
            finally:
                peer.stop()
    finally:
        if os.environ.get("CLV_KEEP_INTEROP") != "1":
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("kept", work)
    print("| node | syntax | C-GET | C-MOVE |")
    print("|---|---|---|---|")
    unexpected = 0
    for peer_name in peers:
        for row in rows:
            cells = []
            for how in ("get", "move"):
                if how not in METHODS.get(peer_name, ("get", "move")):
                    cells.append("-")
                    continue
                cell = table.get((peer_name, row["ts"], how), "not run")
                if not as_expected(peer_name, how, cell):
                    unexpected += 1
                    cell = "UNEXPECTED " + cell
                cells.append(cell)
            print("| %s | %s | %s | %s |" % (peer_name, NAMES[row["ts"]], cells[0], cells[1]))
    print("%d retrievals not as expected" % unexpected)
    sys.exit(1 if unexpected else 0)


if __name__ == "__main__":
    main()
