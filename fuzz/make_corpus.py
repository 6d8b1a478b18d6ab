#!/usr/bin/env python3
"""Writes the hand-made seeds of the fuzz targets into fuzz/corpus/<target>/
(seed-*.bin; files of other names there, such as inputs a fuzzing run kept,
are left alone). Each seed is a small real example of what the parser meets,
written from the wire formats, or a hostile case. Run it again after changing
a seed; the result is committed. The camera-packet target's whole pictures
(pattern-*.bin) are encoded by fuzz/make_camera_seeds.cpp instead.

    fuzz/make_corpus.py            # rewrites every seed-* file
"""
import json
import os
import re
import struct
import zlib

ROOT = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(ROOT, "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "seed-" + name + ".bin"), "wb") as f:
        f.write(data)


def le16(v):
    return struct.pack("<H", v & 0xFFFF)


def le32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


def be16(v):
    return struct.pack(">H", v & 0xFFFF)


def be32(v):
    return struct.pack(">I", v & 0xFFFFFFFF)


# --- the own P2P engine ---------------------------------------------------------------

AID, NONCE = 0x11223344, 0x55667788  # the session of fuzz_hl_session
VERSION = 20250325


def data_body(channel, seq, msg_id, payload, index=0, count=1):
    # channel header {be16 seq, kind = channel, blocked mask} and fragment
    # header {be16 message id, be16 payload length + 8, be16 index, be16 count}
    return be16(seq) + bytes([channel, 0]) + be16(msg_id) + be16(len(payload) + 8) + be16(index) + be16(count) + payload


def ack_body(next_expected, msg_id, seq, length):
    return be16(next_expected) + bytes([8, 0]) + be16(msg_id) + be16(seq) + be16(length)


def datagram(sender, body, steps=1, sock=0):
    # {selector: sender bits 0-2, socket bit 3, 25 ms steps bits 4-7; LE16 length; bytes}
    return bytes([sender | sock << 3 | steps << 4]) + le16(len(body)) + body


PEER, SERVER0, SERVER2, RELAY_UDP, RELAY_DATA, LAN, PUNCHED, STRANGER = range(8)


def engine_seeds():
    t = "fuzz_hl_session"
    # connected on the P2P path: data on channel 1, two fragments, an alive, a size, a close
    write(t, "p2p-data", bytes([0])
          + datagram(PEER, b"\x0d" + data_body(1, 0, 0, b"hello"))
          + datagram(PEER, b"\x0d" + data_body(2, 1, 1, b"part one", 0, 2))
          + datagram(PEER, b"\x0d" + data_body(2, 2, 1, b"part two", 1, 2))
          + datagram(PEER, b"\x0d" + ack_body(0, 0, 0, 5))
          + datagram(PEER, b"\x0b" + be16(3))
          + datagram(PEER, b"\x0c")
          + datagram(PEER, b"\x1c" + le16(1024))
          + datagram(PEER, b"\x0a"))
    write(t, "p2p-stranger", bytes([0])
          + datagram(STRANGER, b"\x0d" + data_body(1, 0, 0, b"not mine"))
          + datagram(STRANGER, b"\x0a")
          + datagram(PEER, b"\x56\x00" + le32(NONCE + 1)))
    # connecting: the servers' answers and the punch
    write(t, "connect-servers", bytes([1])
          + datagram(SERVER0, b"\x1d" + bytes([1, 0x08 | 0]) + struct.pack("<Q", 7))
          + datagram(SERVER0, b"\x28" + bytes([0x02]) + bytes([10, 0, 0, 2]) + le32(VERSION) + le32(VERSION)
                     + bytes([10, 0, 2, 1, 0x10]))
          + datagram(SERVER2, b"\x28" + bytes([0x04 | 2 << 3]) + le16(5000) + bytes([10, 0, 3, 1]))
          + datagram(SERVER0, b"\x2e" + bytes([0x08]) + le16(5000) + bytes([10, 0, 3, 1]))
          + datagram(SERVER0, b"\x25" + bytes([0x04]))
          + datagram(SERVER0, b"\x4c" + bytes([10, 0, 2, 1, 0x10, 10, 0, 2, 2, 0x00])))
    write(t, "connect-punch", bytes([1])
          + datagram(PUNCHED, b"\x10")
          + datagram(PUNCHED, b"\x14")
          + datagram(PEER, b"\x0d" + data_body(1, 0, 0, b"after the punch")))
    write(t, "connect-relay", bytes([1])
          + datagram(RELAY_UDP, b"\x1a" + le16(40000) + b"\x00" + le32(0xABCDEF01))
          + datagram(RELAY_DATA, b"\x48", sock=1)
          + datagram(RELAY_DATA, b"\x0d" + data_body(0, 0, 0, b"x" * 16)))
    write(t, "connect-lan", bytes([1])
          + datagram(LAN, b"\x05" + le16(32108))
          + datagram(LAN, b"\x12" + le32(AID) + le32(NONCE) + le32(VERSION))
          + datagram(LAN, b"\x11" + le32(AID) + le32(NONCE) + bytes([1, 0]) + le32(VERSION)))
    write(t, "udp-relay", bytes([2])
          + datagram(RELAY_DATA, b"\x00\x0d" + data_body(1, 0, 0, b"relayed"))
          + datagram(RELAY_DATA, b"\x01" + be16(1))
          + datagram(RELAY_DATA, b"\x4b"))
    write(t, "no-relay", bytes([3])
          + datagram(SERVER0, b"\x25")
          + datagram(SERVER0, b"\x4c" + bytes([10, 0, 2, 1, 0x10]))
          + datagram(SERVER0, b"\x13"))
    write(t, "hostile-short", bytes([1]) + b"".join(datagram(s, bytes([k])) for s in range(8) for k in
                                                     (5, 10, 11, 17, 18, 26, 28, 29, 37, 40, 46, 47, 76, 86)))

    t = "fuzz_hl_tcp_query"
    write(t, "relay-list", bytes([13 + 10]) + bytes([0x22]) + le32(VERSION) + le32(VERSION) + bytes([10, 0, 0, 2])
          + bytes([10, 0, 2, 1, 0x10, 10, 0, 2, 2, 0x00]))
    write(t, "not-ready", bytes([13]) + bytes([0x02]) + le32(VERSION) + le32(VERSION) + bytes([10, 0, 0, 2])
          + bytes([9, 0x04]) + le32(VERSION) + le32(VERSION))
    write(t, "offline", bytes([9, 0x01]) + le32(VERSION) + le32(VERSION) + bytes([1, 0x01]) + bytes([1, 0x01]))
    write(t, "wait-limit-none", bytes([1, 0x03, 1, 0x05, 1, 0x00, 0]))
    write(t, "hostile-short-list", bytes([12, 0x22]) + b"\xff" * 11 + bytes([14, 0x22]) + b"\xff" * 13)

    t = "fuzz_hl_tcp_relay"
    body = data_body(1, 0, 0, b"over tcp")
    write(t, "waiting", b"\x00" + le16(0xFFFE) + le16(1200) + le16(0) + le16(len(body)) + body + le16(0xFFFF))
    write(t, "connected", b"\x01" + le16(len(body)) + body + le16(0) + le16(10) + ack_body(1, 0, 0, 8))
    write(t, "hostile-lengths", b"\x01" + le16(1500) + b"\x00" * 8)
    write(t, "hostile-cut", b"\x00" + le16(0) + le16(200) + b"short")

    t = "fuzz_hl_datagram"
    write(t, "query-answer", b"\x28\x02" + bytes([10, 0, 0, 2]) + le32(VERSION) + le32(VERSION) + bytes([10, 0, 2, 1, 0x10]))
    write(t, "init-string", b"EFGBFFBJKBJIGJHKLAPH")
    # a DNS answer: id, flags, 1 question, 1 answer, name, A record
    name = b"\x03p2p\x07example\x03net\x00"
    write(t, "dns", be16(7) + be16(0x8180) + be16(1) + be16(1) + be16(0) + be16(0) + name + be16(1) + be16(1)
          + b"\xc0\x0c" + be16(1) + be16(1) + be32(60) + be16(4) + bytes([10, 0, 1, 1]))


# --- the camera -------------------------------------------------------------------------

def cgi_frame(code, text):
    body = text.encode() if isinstance(text, str) else text
    return le16(0x0A01) + le16(code) + le16(len(body)) + le16(0) + body


def record_entry(begin, end, items=(), kind=1, mark=False):
    # begin {head = type << 2 | 0, u32 time, u16 item count, u8 flag}, items
    # {head 1, u32 time, u16, u8 mark}, end {head 2, u32 time, u16, u8}
    out = bytes([kind << 2]) + le32(begin) + le16(len(items)) + b"\x00"
    for t in items:
        out += b"\x01" + le32(t) + le16(0) + (b"-" if mark else b"\x00")
    return out + b"\x02" + le32(end) + le16(len(items)) + b"\x00"


def record_index_body():
    day = 1735732800  # 2025-01-01 12:00 UTC
    return (b"\x00" * 12 + record_entry(day, day + 600, (day + 5,))
            + record_entry(day + 3600, day + 3900, (day + 3600, day + 3700), kind=2, mark=True)
            + record_entry(day + 86000, day + 86400 + 200))


def camera_seeds():
    t = "fuzz_cgi_reply"
    write(t, "status", cgi_frame(0x6001, 'result= 0;\r\nvar dev_name="garden";\r\nvar support_mutil_sensor_stream=2;\r\n'
                                  'var sys_ver="1.2.3";\r\n'))
    write(t, "params-marked", cgi_frame(0x6002, 'client_mark="12";result=0;\r\nvar alias="cam";\r\nvar tz=-28800;\r\n'))
    write(t, "transcmd", cgi_frame(0x60D1, 'cmd="get_lamp";\r\nresult=0;\r\nvar lamp_mode="1";\r\nvar lamp_time=30;\r\n'))
    write(t, "record-files", cgi_frame(0x6007, 'result=0;\r\nvar pagecount=2;\r\nvar pageindex=0;\r\n'
                                        'record_date[0]="20250101";\r\nrecord_name0[0]="20250101120000_010.mp4";\r\n'
                                        'record_size0[0]= 1048576;\r\n'))
    write(t, "record-index", cgi_frame(0x6101, record_index_body()))
    write(t, "auth-password", cgi_frame(0x7108, "result=0;") + cgi_frame(0x6002, "result=-1;")
          + cgi_frame(0x6002, "result=-2;") + cgi_frame(0x6015, b"\xff\xd8\xff\xe0\x00\x10JFIF\x00"))
    write(t, "hostile", cgi_frame(0x6001, 'result=99999999999;var support_mutil_sensor_stream=9;client_mark="'
                                  + "9" * 200 + '\0var x=1;') + cgi_frame(0x6002, b"") + le16(0x0A01) + le16(0x6002)
          + le16(900) + le16(0) + b"result=0;")

    t = "fuzz_record_index"
    write(t, "three-entries", record_index_body())
    write(t, "file-list", b"result=0;\r\nvar pagecount=1;\r\nrecord_date[0]=\"20250101\";\r\nrecord_date[1]=\"20250102\";\r\n"
          b"record_name[0]=\"20250101120000_010.mp4\";\r\n")
    write(t, "hostile-truncated", b"\x00" * 12 + record_entry(1735732800, 1735733400)[:-3])
    write(t, "hostile-heads", b"\x00" * 12 + b"\x03\x07" + bytes([4]) + le32(0xFFFFFFFF) + le16(0xFFFF) + b"\x00\x01")

    t = "fuzz_media_frame"

    def media(kind, payload, sensor=0):
        header = le32(0xA815AA55) + bytes([kind & 0xFF, 0, 0, 0]) + le32(1000) + le32(1) + le32(len(payload)) \
            + b"\x00" * 6 + bytes([sensor & 0xFF, 0]) + le16(0) + le16(0)
        return header + payload
    write(t, "video-audio", media(0, b"\x00\x00\x00\x01\x67" + b"\x11" * 20) + media(6, b"\x22" * 40)
          + media(1, b"\x00\x00\x00\x01\x41", sensor=2))
    write(t, "hidden-unknown", media(0, b"\x33" * 8, sensor=-1) + media(99, b"") + media(17, b"\x44" * 4))
    write(t, "hostile", media(0, b"") [:16] + le32(0x7FFFFFFF) + b"\x00" * 12)

    t = "fuzz_record_cache"

    def stored(kind, ts, counter, payload, sensor=0):
        header = le32(0xA815AA55) + bytes([kind & 0xFF, 0, 0, 0]) + le32(ts) + le32(counter) + le32(len(payload)) \
            + b"\x00" * 6 + bytes([sensor & 0xFF, 0]) + le16(0) + le16(0)
        return header + payload
    recording = b"".join(stored(0 if n % 15 == 0 else 1, n // 15, n, b"\x00\x00\x00\x01\x41" + bytes([n]) * 30)
                         for n in range(45))
    write(t, "recording", b"\x03" + recording)
    write(t, "audio", b"\x05" + b"".join(stored(7, n // 25, n, b"\xd5" * 320) for n in range(60)))
    write(t, "cut-tail", b"\x11" + recording[:-17])
    write(t, "garbage-inside", b"\x02" + recording[:300] + b"\xde\xad\xbe\xef" * 8 + recording[300:])
    write(t, "hostile-lengths", b"\x00" + stored(0, 0, 0, b"\x00" * 4)[:16] + le32(0x100000) + b"\x00" * 12
          + stored(1, 1, 1, b"")[:16] + le32(0xFFFFFFFF) + b"\x00" * 12)

    t = "fuzz_wake_frame"

    def frame(obj):
        body = json.dumps(obj).encode()
        return be32(len(body)) + body
    stream = (frame({"event": "getDeviceInfo", "ret": 1, "did": "CAM-000001-ABCDE", "node_ip": "10.0.5.1",
                     "node_port": 12321})
              + frame({"event": "getStatus", "did": "CAM-000001-ABCDE", "status": "sleep"})
              + frame({"event": "activation", "did": "CAM-000001-ABCDE"}))
    write(t, "node-whole", b"\x00" + stream)
    write(t, "node-pieces", b"\x03" + stream)
    write(t, "master-refused", b"\x05" + frame({"event": "getDeviceInfo", "ret": 0, "did": "X"})
          + frame({"event": "getDeviceInfo", "ret": 1, "did": "X", "node_ip": "10.0.5.1", "node_port": 70000}))
    write(t, "hostile-length", b"\x00" + be32(0xFFFFFFF0) + b"{}")


# --- the cloud ------------------------------------------------------------------------------

def cloud_seeds():
    t = "fuzz_cloud_reply"

    def reply(obj, code=0):
        body = obj if isinstance(obj, bytes) else json.dumps(obj).encode()
        return bytes([code]) + le16(len(body)) + body
    devices = [{"did": "ABCD-123456-EFGHI", "doubleCheck": "1001",
                "info": {"name": "garden", "security": "00112233445566778899aabbccddeeff", "password": ""}},
               {"did": "", "info": {"nickname": "no id"}},
               {"info": None}]
    signed_in = (reply({"userid": 1001, "avatar": "a.png", "name": "user", "realname": "User"})
                 + reply({"token": "0123456789abcdef"})
                 + reply({"name": "user", "realname": "User", "email": "u@example.net", "wechat": True})
                 + reply({"code": 0, "msg": "ok"})
                 + reply({"name": "user", "realname": "User"})
                 + reply(json.dumps(devices).encode())
                 + reply({"device_mark": "removed"})
                 + reply({"uid": "ABCD-123456-EFGHI", "supplier": "x", "extra": 1})
                 + reply(b'["EFGBFFBJKBJIGJHKLAPH"]'))
    write(t, "signed-in", signed_in)
    write(t, "errors", reply({"code": 1, "msg": "no"}, 2) + reply(b"", 1) + reply({"token": 5})
          + reply(b"<html>", 0) + reply(b"[]") + reply({"msg": "refused"}) + reply(b"[null]")
          + reply(b'["null"]'))
    write(t, "hostile", reply(b"{\"userid\":") + reply(b"\xff\xfe" * 20) + reply(b"[" * 300)
          + reply(json.dumps([{"did": "X", "doubleCheck": "7", "info": {"security": "zz"}}]).encode()))


# --- the program's own files ----------------------------------------------------------------

def cache_key():
    # The cache key and IV from the source, so that a seed decrypts as a real file.
    text = open(os.path.join(ROOT, "..", "app", "Crypto.cpp")).read()

    def array(name):
        body = re.search(name + r"\[\d+\] = \{([^}]*)\}", text).group(1)
        out = bytearray()
        for item in body.split(","):
            item = item.strip()
            out.append(ord(item[1]) if item.startswith("'") else int(item, 0))
        return bytes(out)
    return array("kCacheKey"), array("kCacheIv")


def own_file_seeds():
    t = "fuzz_user_cache"
    try:
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        key, iv = cache_key()
        for name, text in (("account", b'{"name":"user@example.net","token":"abc"}'), ("empty", b"")):
            plain = le32(len(text)) + text
            plain += b"\x00" * ((len(text) + 19) // 16 * 16 - len(plain))
            enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
            write(t, name, enc.update(plain) + enc.finalize())
    except ImportError:
        pass
    write(t, "hostile-not-blocks", b"\x01" * 15)
    write(t, "hostile-too-long", b"\x02" * 1024)
    write(t, "hostile-one-block", b"\xff" * 16)

    t = "fuzz_log_name"
    write(t, "name", b"2025-01-01 12-00-00.txt")
    write(t, "other", b"crash-report.txt")

    t = "fuzz_png_still"

    def chunk(kind, data):
        return be32(len(data)) + kind + data + be32(zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes([255, 0, 0, 255, 0, 255, 0, 255]) for _ in range(2))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", be32(2) + be32(2) + bytes([8, 6, 0, 0, 0]))
           + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
    write(t, "rgba-2x2", png)
    write(t, "hostile-huge", png[:16] + be32(65535) + be32(65535) + png[24:])

    t = "fuzz_camera_packet"
    # codec byte, zoom byte, then packets {LE16 length, bytes}
    write(t, "h264-headers", b"\x00\x00" + le16(12) + b"\x00\x00\x00\x01\x67\x42\x00\x1e\x95\xa0\x50\x7c")
    write(t, "mjpeg-start", b"\x02\x10" + le16(6) + b"\xff\xd8\xff\xdb\x00\x43")


def lan_record(ip=b"192.168.1.20", did=b"SIMLAN-000001-ABCDE", version=b"48.2.57.12", request_id=0):
    """The camera's 320-byte discovery record; texts NUL-padded to their fields."""
    def field(text, size):
        return text[:size].ljust(size, b"\0")
    return (field(ip, 16) + field(b"255.255.255.0", 16) + field(b"192.168.1.1", 16) +
            field(b"192.168.1.1", 16) + field(b"0.0.0.0", 16) + bytes(6) + le16(81) +
            field(did, 32) + field(b"Camera", 80) + field(version, 32) + field(b"admin", 32) +
            field(b"472915", 32) + b"\0" + b"\1" + bytes(14) + bytes([request_id]) + bytes(7))


def lan_seeds():
    """LAN discovery replies: byte 0 picks the reader (even: search reply,
    odd: address-change answer), the rest is the datagram."""
    rec = lan_record()
    assert len(rec) == 320
    search = le16(0x4844) + le16(0x0801) + rec + bytes(range(192)) + bytes(8)
    write("fuzz_lan_reply", "search-524", b"\0" + search)
    write("fuzz_lan_reply", "search-523", b"\0" + search[:523])
    write("fuzz_lan_reply", "search-foreign-magic", b"\0" + le16(0x4448) + search[2:])
    write("fuzz_lan_reply", "search-unterminated-did", b"\0" + le16(0x4844) + le16(0x0801) +
          lan_record(did=b"D" * 32) + bytes(200))
    write("fuzz_lan_reply", "search-long-version", b"\0" + le16(0x4844) + le16(0x0801) +
          lan_record(version=b"9" * 32) + bytes(200))
    for name, did in (("empty-did", b""), ("blank-did", b"   "), ("newline-did", b"EVIL\n12:00:00 forged"),
                      ("escape-did", b"\x1b[2J\x1b[31mRED"), ("del-did", b"DID\x7f"),
                      ("utf8-did", "\u00e9t\u00e9\u202e".encode()), ("high-byte-did", b"\xff\xfe")):
        write("fuzz_lan_reply", "search-" + name, b"\0" + le16(0x4844) + le16(0x0801) +
              lan_record(did=did) + bytes(200))
    write("fuzz_lan_reply", "probe", b"\0" + le16(0x4844) + le16(0x0101))
    answer = le16(0x4844) + le16(0x0802) + lan_record(request_id=200) + le32(0x8001)
    write("fuzz_lan_reply", "modify-answer", b"\1" + answer)
    write("fuzz_lan_reply", "modify-answer-327", b"\1" + answer[:327])


def http_seeds():
    t = "fuzz_http_reply"
    # The first byte picks where the reply is cut in two.
    write(t, "length", b"\x20HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
          b"Content-Length: 11\r\n\r\n{\"code\":0}\n")
    write(t, "chunked", b"\x31HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
          b"5;x=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: 1\r\n\r\n")
    write(t, "interim-then-error", b"\x05HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Internal\r\n"
          b"Content-Length: 11\r\n\r\ndevice_mark")
    write(t, "to-close-redirect", b"\x40HTTP/1.0 302 Found\nLocation: https://h/next\n\nmoved")
    write(t, "hostile", b"\x10HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n"
          b"Transfer-Encoding: chunked, chunked\r\n X: folded\r\n\r\nffffffffffffffff\r\n")


if __name__ == "__main__":
    engine_seeds()
    camera_seeds()
    cloud_seeds()
    own_file_seeds()
    lan_seeds()
    http_seeds()
