#!/usr/bin/env python3
"""A stand-in for the hospital PACS's HTTP gateway, on 127.0.0.1 only.

It answers the three forms the viewer sends (study list, series list, image)
from a JSON file of fixture studies, in the gateway's answer format: 4 header
bytes, then fields (0x05, a big-endian base-128 length, the bytes) grouped
into rows that end with 0x04 and one more byte; text in TIS-620.

Tests steer it over HTTP on the same port:
  POST /_control  {"faults": [...], "delayMs": n, "clear": true}
  GET  /_log      {"requests": [...], "maxInFlight": n, "sentBytes": [...]}
Each fault is used by the next gateway request(s) ("times", default 1):
  {"kind": "status", "code": 503}     answer with that status
  {"kind": "status", "code": 203, "answer": true}  the usual answer, under that status
  {"kind": "status", "code": 302, "body": ""}      that body (here none) under that status
  {"kind": "reset"}                   drop the connection before answering
  {"kind": "reset_body"}              send half of a 200 answer, then drop
  {"kind": "size", "bytes": n}        a 200 answer of exactly n bytes
  {"kind": "endless"}                 a 200 answer that never ends
  {"kind": "unsized", "bytes": n}     n bytes (i % 251 for byte i) with no declared length, ended by closing
  {"kind": "trickle", "chunks": n, "intervalMs": t}  the answer in n slow pieces
  {"kind": "stall", "seconds": s}     half of a 200 answer, then silence for s seconds
  {"kind": "drip", "intervalMs": t}   a 200 answer whose body comes one byte every t ms
  {"kind": "rows", "rows": [[...]]}   these rows (text fields, or {"hex": ...})
  {"kind": "fields", "bytes": n, "perRow": k}  about n bytes of empty fields, k to a row

Usage: fake_gateway.py [--port N] [--fixtures FILE] [--image-side N]
Prints "PORT <n>" once it listens.
"""

import argparse
import http.server
import json
import os
import re
import socket
import socketserver
import struct
import sys
import threading
import time
import urllib.parse

GATEWAY_PATH = "/EVService/EVService.dll"
CT_IMAGE_STORAGE = "1.2.840.10008.5.1.4.1.1.2"
EXPLICIT_LE = "1.2.840.10008.1.2.1"


# --- the answer format ------------------------------------------------------

def field(data: bytes) -> bytes:
    n = len(data)
    groups = [n & 0x7F]
    n >>= 7
    while n:
        groups.append(0x80 | (n & 0x7F))
        n >>= 7
    return b"\x05" + bytes(reversed(groups)) + data


def text_bytes(value) -> bytes:
    if isinstance(value, dict):
        return bytes.fromhex(value["hex"])
    if isinstance(value, bytes):
        return value
    return value.encode("tis_620")


def answer(rows) -> bytes:
    out = bytearray(b"EVR\x01")
    for row in rows:
        for value in row:
            out += field(text_bytes(value))
        out += b"\x04\x00"
    return bytes(out)


# --- a small DICOM Part 10 writer ---------------------------------------------

def element(group, elem, vr, value: bytes) -> bytes:
    if len(value) % 2:
        value += b"\x00" if vr in ("UI", "OB", "OW") else b" "
    head = struct.pack("<HH", group, elem) + vr.encode()
    if vr in ("OB", "OW", "SQ", "UN", "UT"):
        return head + b"\x00\x00" + struct.pack("<I", len(value)) + value
    return head + struct.pack("<H", len(value)) + value


def dicom_file(patient, study, series, sop, number, side) -> bytes:
    meta = b"".join([
        element(0x0002, 0x0001, "OB", b"\x00\x01"),
        element(0x0002, 0x0002, "UI", CT_IMAGE_STORAGE.encode()),
        element(0x0002, 0x0003, "UI", sop.encode()),
        element(0x0002, 0x0010, "UI", EXPLICIT_LE.encode()),
        element(0x0002, 0x0012, "UI", b"1.2.826.0.1.3680043.9.7433.0"),
    ])
    meta = element(0x0002, 0x0000, "UL", struct.pack("<I", len(meta))) + meta
    pixels = struct.pack("<%dH" % (side * side),
                         *(((x + y + number * 16) * 8) % 4096 for y in range(side) for x in range(side)))
    us = lambda v: struct.pack("<H", v)
    data = b"".join([
        element(0x0008, 0x0005, "CS", b"ISO_IR 166"),
        element(0x0008, 0x0016, "UI", CT_IMAGE_STORAGE.encode()),
        element(0x0008, 0x0018, "UI", sop.encode()),
        element(0x0008, 0x0020, "DA", study["date"].encode()),
        element(0x0008, 0x0030, "TM", study["time"].encode()),
        element(0x0008, 0x0050, "SH", study["accession"].encode()),
        element(0x0008, 0x0060, "CS", study["modality"].encode()),
        element(0x0008, 0x1030, "LO", study["description"].encode("tis_620")),
        element(0x0010, 0x0010, "PN", patient["name"].encode("tis_620")),
        element(0x0010, 0x0020, "LO", patient["hn"].encode()),
        element(0x0020, 0x000D, "UI", study["studyUid"].encode()),
        element(0x0020, 0x000E, "UI", series["seriesUid"].encode()),
        element(0x0020, 0x0013, "IS", str(number).encode()),
        element(0x0028, 0x0002, "US", us(1)),
        element(0x0028, 0x0004, "CS", b"MONOCHROME2"),
        element(0x0028, 0x0010, "US", us(side)),
        element(0x0028, 0x0011, "US", us(side)),
        element(0x0028, 0x0030, "DS", b"0.5\\0.5"),
        element(0x0028, 0x0100, "US", us(16)),
        element(0x0028, 0x0101, "US", us(12)),
        element(0x0028, 0x0102, "US", us(11)),
        element(0x0028, 0x0103, "US", us(0)),
        element(0x7FE0, 0x0010, "OW", bytes(pixels)),
    ])
    return b"\x00" * 128 + b"DICM" + meta + data


# --- the fixture store --------------------------------------------------------

class Store:
    def __init__(self, path, side):
        with open(path, encoding="utf-8") as f:
            self.patients = json.load(f)["patients"]
        self.side = side
        self.images = {}

    def study_rows(self, hn):
        rows = []
        for p in self.patients:
            if p["hn"] != hn:
                continue
            for s in p["studies"]:
                # One row per series, as the stored query joins them.
                for _ in s["series"]:
                    row = [""] * 30
                    row[0] = s["accession"]
                    row[1] = s["studyUid"]
                    row[2] = s["date"]
                    row[3] = p["hn"]
                    row[4] = p["name"]
                    row[5] = p["birthDate"]
                    row[8] = p["sex"]
                    row[11] = p["age"]
                    row[14] = s["time"]
                    row[27] = s["modality"]
                    row[28] = s["description"]
                    row[29] = str(len(s["series"]))
                    rows.append(row)
        return rows

    def series_rows(self, study_uid):
        rows = []
        for p in self.patients:
            for s in p["studies"]:
                if s["studyUid"] != study_uid:
                    continue
                for se in s["series"]:
                    for i, sop in enumerate(se["images"], 1):
                        rows.append([se["seriesUid"], sop, CT_IMAGE_STORAGE, s["date"], str(i), s["modality"]])
        return rows

    def image(self, sop_uid):
        if sop_uid not in self.images:
            self.images[sop_uid] = self._make_image(sop_uid)
        return self.images[sop_uid]

    def _make_image(self, sop_uid):
        for p in self.patients:
            for s in p["studies"]:
                for se in s["series"]:
                    if sop_uid in se["images"]:
                        n = se["images"].index(sop_uid) + 1
                        return dicom_file(p, s, se, sop_uid, n, self.side)
        return None


# --- the server ---------------------------------------------------------------

class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.faults = []
        self.delay = 0.0
        self.in_flight = 0
        self.max_in_flight = 0
        self.sent_bytes = []

    def next_fault(self):
        with self.lock:
            if not self.faults:
                return None
            fault = self.faults[0]
            fault["times"] = fault.get("times", 1) - 1
            if fault["times"] <= 0:
                self.faults.pop(0)
            return fault


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "EVService"
    sys_version = ""

    def log_message(self, *args):
        pass

    def finish(self):
        try:
            super().finish()
        except OSError:
            pass  # a connection this handler dropped on purpose

    def _send(self, status, body=b"", headers=()):
        # No client can have read the answer before this moment.
        self._answering = time.monotonic()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if status not in (204, 304):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status not in (204, 304):
            self.wfile.write(body)

    def _reset(self):
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def do_GET(self):
        st = self.server.state
        if self.path == "/_log":
            with st.lock:
                body = json.dumps({"requests": st.requests, "maxInFlight": st.max_in_flight,
                                   "sentBytes": st.sent_bytes}).encode()
            self._send(200, body, [("Content-Type", "application/json")])
        else:
            self._send(404, b"not found")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        st = self.server.state
        if self.path == "/_control":
            cmd = json.loads(body or b"{}")
            with st.lock:
                if cmd.get("clear"):
                    st.requests.clear()
                    st.faults.clear()
                    st.sent_bytes.clear()
                    st.max_in_flight = 0
                    st.delay = 0.0
                st.faults.extend(cmd.get("faults", []))
                if "delayMs" in cmd:
                    st.delay = cmd["delayMs"] / 1000.0
            self._send(200, b"{}", [("Content-Type", "application/json")])
            return
        self._answering = None
        entry = {"path": self.path, "form": body.decode("latin-1"), "start": time.monotonic(),
                 "agent": self.headers.get("User-Agent", ""),
                 "contentType": self.headers.get("Content-Type", "")}
        with st.lock:
            st.requests.append(entry)
            st.in_flight += 1
            st.max_in_flight = max(st.max_in_flight, st.in_flight)
        try:
            if st.delay:
                time.sleep(st.delay)
            self._answer(body, st)
        finally:
            with st.lock:
                st.in_flight -= 1
                entry["end"] = time.monotonic()
                entry["answered"] = self._answering or entry["end"]

    def _answer(self, body, st):
        fault = st.next_fault() if self.path == GATEWAY_PATH else None
        kind = fault["kind"] if fault else None
        if kind == "status":
            code = fault["code"]
            headers = [("Location", "http://127.0.0.1:%d/elsewhere" % self.server.server_port)] if 300 <= code < 400 else []
            body = self._gateway_answer(body) if fault.get("answer") else b"gateway says no"
            if "body" in fault:
                body = fault["body"].encode()
            self._send(code, b"" if code in (204, 304) else body, headers)
            return
        if kind == "reset":
            self._reset()
            return
        if kind == "size":
            n = fault["bytes"]
            self._send(200, (b"EVR\x01" + b"\x00" * max(0, n - 4))[:n])
            return
        if kind == "unsized":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(bytes(i % 251 for i in range(fault["bytes"])))
            self.close_connection = True
            return
        if kind == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            sent = 0
            chunk = b"\x00" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
                    sent += len(chunk)
            except OSError:
                pass
            with st.lock:
                st.sent_bytes.append(sent)
            self.close_connection = True
            return
        if kind == "fields":
            row = b"\x05\x00" * fault["perRow"] + b"\x04\x00"
            self._send(200, b"EVR\x01" + row * max(1, fault["bytes"] // len(row)))
            return
        data = answer(fault["rows"]) if kind == "rows" else self._gateway_answer(body)
        if kind == "reset_body":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self._reset()
            return
        if kind == "stall":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            time.sleep(fault.get("seconds", 40))
            self.close_connection = True
            return
        if kind == "drip":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(fault.get("intervalMs", 25000) / 1000.0)
            except OSError:
                pass  # the client gave up
            self.close_connection = True
            return
        if kind == "trickle":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            chunks = max(1, fault.get("chunks", 4))
            step = max(1, -(-len(data) // chunks))
            for i in range(0, len(data), step):
                self.wfile.write(data[i:i + step])
                self.wfile.flush()
                time.sleep(fault.get("intervalMs", 200) / 1000.0)
            return
        self._send(200, data, [("Content-Type", "application/octet-stream")])

    def _gateway_answer(self, body):
        form = urllib.parse.parse_qs(body.decode("latin-1"), keep_blank_values=True, encoding="utf-8")
        get = lambda k: form.get(k, [""])[0]
        store = self.server.store
        command = get("MfcISAPICommand")
        if command == "sqlminus" and get("file") == "SelectStudy26.sql":
            m = re.fullmatch(r" AND \(PatientInfo\.Patient_ID='(\d{9})'\)", get("where"))
            return answer(store.study_rows(m.group(1)) if m else [])
        if command == "sqlminus" and get("file") == "SelectSeriesImage19a.sql":
            m = re.fullmatch(r"StudyInfo\.Study_Instance_UID='([0-9.]{1,64})'", get("key"))
            return answer(store.series_rows(m.group(1)) if m else [])
        if command == "getImage":
            image = store.image(get("sopIUID"))
            return answer([["0", image]] if image else [])
        return answer([])


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 128
    allow_reuse_address = True


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description="Stand-in PACS HTTP gateway on 127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--fixtures", default=os.path.join(here, "fixtures", "gateway_studies.json"))
    ap.add_argument("--image-side", type=int, default=64, help="rows and columns of each image")
    args = ap.parse_args()
    server = Server(("127.0.0.1", args.port), Handler)
    server.state = State()
    server.store = Store(args.fixtures, args.image_side)
    print("PORT %d" % server.server_port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
