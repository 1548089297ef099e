#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ from the records the tests use.
Run again after a record format changes; the media seeds need ffmpeg (scripts/install-deps)."""
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")

MAGIC = 0x21000012
MSG = dict(CONNECTED=1, DISCONNECTED=2, RECEIVER_NAME=3, SCREEN_CODE=4, RECEIVER_VERSION=5,
           REVERSE_STOP=9, REVERSE_REFUSED=10, REVERSE_CONTROL_STATE=13, RECEIVER_LOCKED=14,
           HEARTBEAT=7, UDP_SETUP=32, RESEND_PACKET=34, RESEND_RANGE=35,
           REVERSE_CONTROL_ALLOWED=0x1005, SENDER_LIST=0x1006, SNAPSHOT_SWITCH=0x1007,
           SPEECH_SWITCH=0x1008, SPLIT_SWITCH=0x1009, RECEIVER_SCREEN_SIZE=0x2001,
           VIDEO_FRAME=0x2002, AUDIO_FRAME=0x2003, REMOTE_START=0x2008, REMOTE_STOP=0x2009,
           CAPTURE_SETTINGS=0x200E, REHELLO=0x200F, KEY=0x4001, TOUCH_DOWN=0x4008,
           TOUCH_MOVE=0x4009, TOUCH_UP=0x400A, CAMERA_QUERY=0x7011, BYOM_NOTICE_7012=0x7012,
           CAMERA_RECHECK=0x7014, BYOM_NOTICE_7015=0x7015, CAMERA_VIDEO=0x7016,
           CAMERA_RELEASED=0x7017, MIC_RECHECK=0x7024, BYOM_NOTICE_7025=0x7025,
           MIC_AUDIO=0x7026, MIC_RELEASED=0x7027, RECEIVER_LEVEL=0x9000, BYOM_ENABLE=0x9002)


def be32(*values):
    return b"".join(struct.pack(">i" if v < 0 else ">I", v) for v in values)


def le32(*values):
    return b"".join(struct.pack("<i" if v < 0 else "<I", v) for v in values)


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


SENDERS = [
    b'[{"client":7,"isLock":true,"name":"Ann","speaker":false},{"client":9,"isLock":0,"name":"Bo","speaker":1}]',
    b'[{"CLIENT":3,"ISLOCK":1,"NAME":"Cy","Speaker":2}]',
    b'[{}, {"name":"Di"}]',
    b'[{"client":4294967297,"isLock":257,"speaker":-1}]',
    b'[{"client":"5","isLock":"true","name":5}]',
    '[{"name":"J\u00fcrgen \u65e5"}]'.encode(),
    b'[1, "a", null, [2]]',
    b'[{"client":1e300,"isLock":-1e300,"speaker":1e19}]',
    b'{"client":1}',
    b'[{"client":1,',
]


def panel_records():
    """(type, payload) pairs a panel sends, as the dispatcher tests give them."""
    return [
        (MSG["SCREEN_CODE"], b"ABC123"),
        (MSG["RECEIVER_VERSION"], be32(0x01020304)),
        (MSG["REVERSE_REFUSED"], be32(0)), (MSG["REVERSE_REFUSED"], be32(1)),
        (MSG["REVERSE_CONTROL_STATE"], be32(0)), (MSG["REVERSE_CONTROL_STATE"], be32(1)),
        (MSG["RECEIVER_LOCKED"], b""), (MSG["REVERSE_CONTROL_ALLOWED"], b""),
        (MSG["SENDER_LIST"], SENDERS[0]),
        (MSG["SNAPSHOT_SWITCH"], be32(1)), (MSG["SPEECH_SWITCH"], be32(0)),
        (MSG["SPLIT_SWITCH"], be32(1)),
        (MSG["RECEIVER_SCREEN_SIZE"], be32(1920, 1080)),
        (MSG["VIDEO_FRAME"], b"\0\0\0\1\x67\x42\0\x1f"), (MSG["AUDIO_FRAME"], b"\xff\xf1\x50\x80"),
        (MSG["REMOTE_START"], b""), (MSG["REMOTE_STOP"], b""),
        (MSG["CAPTURE_SETTINGS"], le32(0, 1920, 1080, 0, 30)),
        (MSG["CAPTURE_SETTINGS"], le32(0, 1280, 720, 1, -2)),
        (MSG["KEY"], le32(0x26)),
        (MSG["TOUCH_DOWN"], le32(100, 200, 0, 0, 0)), (MSG["TOUCH_MOVE"], le32(110, 210, 0, 0, 0)),
        (MSG["TOUCH_UP"], le32(110, 210, 0, 0, 0)),
        (MSG["CAMERA_QUERY"], be32(1)), (MSG["BYOM_NOTICE_7012"], be32(3)),
        (MSG["BYOM_NOTICE_7015"], be32(-1)), (MSG["BYOM_NOTICE_7025"], be32(2)),
        (MSG["CAMERA_RECHECK"], b""), (MSG["CAMERA_VIDEO"], b"\0\0\0\1\x65\x88\x84"),
        (MSG["CAMERA_RELEASED"], be32(5)), (MSG["MIC_RECHECK"], b""),
        (MSG["MIC_AUDIO"], b"\xff\xf1\x50\x80\x02\x1f\xfc"), (MSG["MIC_RELEASED"], be32(4)),
        (MSG["RECEIVER_LEVEL"], be32(4)), (MSG["BYOM_ENABLE"], b""),
        (MSG["REVERSE_STOP"], b""), (MSG["RECEIVER_NAME"], b"Meeting room"),
    ]


def dispatcher_record(flags, mtype, payload):
    return struct.pack("<BHH", flags, mtype, len(payload)) + payload


def seeds_panel_dispatcher():
    records = panel_records()
    connect = dispatcher_record(1, MSG["CONNECTED"], b"127.0.0.1")
    for rig in (0, 1):
        for i, (mtype, payload) in enumerate(records):
            for flags in (0, 0x7E):
                write("panel_dispatcher", "r%d_%02d_%x" % (rig, i, flags),
                      bytes([rig]) + connect + dispatcher_record(flags, mtype, payload))
        session = bytes([rig]) + connect + b"".join(
            dispatcher_record(0x7E, t, p) for t, p in records) + dispatcher_record(1, MSG["DISCONNECTED"], b"")
        write("panel_dispatcher", "session_%d" % rig, session)


def handler_record(selector, payload):
    return struct.pack("<BH", selector, len(payload)) + payload


def seeds_dongle_handlers():
    status = bytearray(184)
    struct.pack_into("<i", status, 4, 1)
    struct.pack_into("<i", status, 140, 1)
    dp_status = bytearray(status)
    struct.pack_into("<iHHHH", dp_status, 164, 1, 10, 20, 30, 40)
    share = [le32(c, 1280, 720, 2, -1, 0) for c in (-1, 0x2008, 0x2009)]
    touch = [le32(t, 100, 100, 0, 0, 0) for t in (0x4008, 0x4009, 0x400A)]
    relays = [le32(t, len(p)) + p for t, p in panel_records()]
    relays.append(le32(MSG["VIDEO_FRAME"], 1500000) + b"\0\0\0\1\x67")  # claims more than came
    for mode in (0, 1):
        records = [handler_record(0, bytes(status)), handler_record(0, bytes(dp_status)),
                   handler_record(1, le32(160, 7, 0) + bytes(148)), handler_record(6, b"")]
        records += [handler_record(2, s) for s in share]
        records += [handler_record(3, r) for r in relays]
        records += [handler_record(4, le32(0, 1280, 720, 0, 0))]
        records += [handler_record(5, t) for t in touch]
        for i, r in enumerate(records):
            write("dongle_handlers", "m%d_%02d" % (mode, i), bytes([mode]) + handler_record(0, bytes(status)) + r)
        write("dongle_handlers", "session_%d" % mode, bytes([mode]) + b"".join(records))


def packet(mtype, payload, seq=1, count=1, index=0, link=0, tick=0):
    return struct.pack("<IIHBBIQ", MAGIC, seq, mtype, count, index,
                       (len(payload) & 0x07FFFFFF) | (link << 27), tick) + payload


def seeds_packet_stream():
    setup = bytes([64, 64, 0x12, 0x34])
    write("packet_stream", "heartbeat", setup + packet(MSG["HEARTBEAT"], le32(16, 2, 0, 1)))
    write("packet_stream", "udp_setup", setup + packet(MSG["UDP_SETUP"], le32(0, 7000, 1400, 7, 3)))
    write("packet_stream", "resend", setup + packet(MSG["RESEND_PACKET"], le32(0, MSG["VIDEO_FRAME"], 5, 0xFF))
          + packet(MSG["RESEND_RANGE"], le32(0, MSG["AUDIO_FRAME"], 1, 9, 3)))
    frame = bytes(range(256)) * 20
    parts = [frame[i:i + 1024] for i in range(0, len(frame), 1024)]
    video = b"".join(packet(MSG["VIDEO_FRAME"], p, seq=7, count=len(parts), index=i)
                     for i, p in enumerate(parts))
    write("packet_stream", "video_fragments", setup + video)
    write("packet_stream", "video_overflow", bytes([1, 1, 0, 1]) + video)
    write("packet_stream", "audio", setup + packet(MSG["AUDIO_FRAME"], b"\xff\xf1" + bytes(200), seq=8))
    write("packet_stream", "fragment_past_count", setup +
          packet(MSG["VIDEO_FRAME"], b"abcd", count=2, index=5) + packet(MSG["AUDIO_FRAME"], b"x", count=0))
    write("packet_stream", "bad_magic", setup + b"\0" * 24 + packet(MSG["SCREEN_CODE"], b"ABC123"))
    write("packet_stream", "huge_length", setup + struct.pack("<IIHBBIQ", MAGIC, 1, 4, 1, 0, 0x07FFFFFF, 0))
    mixed = b"".join(packet(t, p, seq=i) for i, (t, p) in enumerate(panel_records()))
    write("packet_stream", "panel_session", bytes([255, 255, 0, 0]) + mixed)


def seeds_discovery():
    head = bytes([0x24, 0x11, 0x5A])
    raw = bytes(range(17))
    for name, data in [
            ("full", head + b"Panel&" + raw + b"&" + bytes([6]) + b"ABCDEF"),
            ("no_raw", head + b"Panel&&" + bytes([6]) + b"ABCDEF"),
            ("name_only", head + b"Panel"),
            ("code_past_end", head + b"Panel&&" + bytes([7]) + b"ABCDEF"),
            ("negative_code", head + b"Panel&&" + bytes([0xFF]) + b"ABCDEF"),
            ("utf8_name", head + "Salle \u00e9t\u00e9 \u4f1a\u8bae".encode() + b"&" + raw + b"&\x04" + b"WXYZ"),
            ("probe", bytes([0x24, 0x10, 0x01, 0, 0, 0]))]:
        write("discovery_reply", name, data)


def hid_report(size, command, seq, count, index, chunk):
    head = struct.pack("<BB6sHHHH", 8, command, b"VOSKAN", seq, count, index, len(chunk)) + bytes(16)
    report = head + chunk
    return report + bytes(size - len(report))


def seeds_dongle():
    sizes = [33, 64, 65, 512, 1024]
    for pick, size in enumerate(sizes):
        if size < 40:
            continue
        chunk = size - 32
        envelope = le32(MSG["SCREEN_CODE"], 6) + b"ABC123"
        write("dongle_reports", "relay_%d" % size,
              bytes([pick]) + hid_report(size, 104, 1, 1, 0, envelope))
        status = bytes(range(40))
        pieces = [status[i:i + chunk] for i in range(0, len(status), chunk)]
        write("dongle_reports", "status_%d" % size, bytes([pick]) + b"".join(
            hid_report(size, 101, 2, len(pieces), i, p) for i, p in enumerate(pieces)))
        long_env = le32(MSG["SENDER_LIST"], len(SENDERS[0])) + SENDERS[0]
        pieces = [long_env[i:i + chunk] for i in range(0, len(long_env), chunk)]
        write("dongle_reports", "relay_long_%d" % size, bytes([pick]) + b"".join(
            hid_report(size, 104, 3, len(pieces), i, p) for i, p in enumerate(pieces)))
        write("dongle_reports", "out_of_order_%d" % size, bytes([pick]) +
              hid_report(size, 104, 4, 3, 0, b"a") + hid_report(size, 104, 4, 3, 2, b"c") +
              hid_report(size, 104, 5, 3, 1, b"b"))


def side_message(command, payload):
    return struct.pack("<HHII", 0x2100, command, len(payload), sum(payload) & 0xFFFFFFFF) + payload


def seeds_side_channel():
    write("side_channel", "status", side_message(101, bytes(range(40))))
    write("side_channel", "relay", side_message(104, le32(MSG["SCREEN_CODE"], 6) + b"ABC123"))
    write("side_channel", "two", side_message(102, le32(160, 1, 1) + bytes(148)) + side_message(107, le32(0, 1920, 1080, 0, 30)))
    write("side_channel", "bad_magic", struct.pack("<HHII", 0x2101, 1, 4, 0) + b"abcd")
    write("side_channel", "zero_length", struct.pack("<HHII", 0x2100, 1, 0, 0))
    write("side_channel", "truncated", struct.pack("<HHII", 0x2100, 1, 100, 0) + b"abcd")


def resources():
    res = os.path.join(ROOT, "resources")
    files = {}
    for base, _, names in os.walk(res):
        for n in names:
            if n.endswith((".xml", ".ini")):
                path = os.path.join(base, n)
                files[os.path.relpath(path, res)] = open(path, "rb").read()
    return files


def seeds_skin():
    files = resources()
    for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", method) as z:
            for name, data in sorted(files.items()):
                z.writestr(name, data)
        write("skin_package", "resources_%d" % method, buf.getvalue())
    for name, data in files.items():
        flat = name.replace("/", "_")
        if name.endswith("global.xml"):
            write("skin_text", "global_" + flat, b"\0" + data)
        elif name.endswith(".ini"):
            write("skin_text", "lang_" + flat, b"\1" + data)
        else:
            write("skin_layout", flat, data)
    fixtures = os.path.join(ROOT, "tests", "kit", "fixtures")
    for base, _, names in os.walk(fixtures):
        for n in names:
            if n.endswith(".xml"):
                path = os.path.join(base, n)
                flat = "fixture_" + os.path.relpath(path, fixtures).replace("/", "_")
                data = open(path, "rb").read()
                write("skin_text" if n == "global.xml" else "skin_layout", flat,
                      (b"\0" if n == "global.xml" else b"") + data)
    for i, text in enumerate([b"#FF112233", b"#112233", b"1,2,3,4", b"0.5, 10 ,20", b"-3,x"]):
        write("skin_text", "values_%d" % i, b"\2" + text)


def pieces(chunks):
    out = b""
    for c in chunks:
        n = len(c) if len(c) < 65536 else 0
        out += struct.pack("<I", n)[:3] + c
    return out


def split_annexb(stream):
    starts = []
    i = 0
    while True:
        i = stream.find(b"\0\0\0\1", i)
        if i < 0:
            break
        starts.append(i)
        i += 4
    return [stream[a:b] for a, b in zip(starts, starts[1:] + [len(stream)])]


def seeds_media():
    if shutil.which("ffmpeg") is None:
        print("ffmpeg missing: media seeds skipped", file=sys.stderr)
        return
    with tempfile.TemporaryDirectory() as tmp:
        h264 = os.path.join(tmp, "v.h264")
        for name, size in [("qcif", "176x144"), ("odd", "34x18")]:
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc=size=%s:rate=10" % size, "-frames:v", "4", "-c:v", "libx264",
                            "-pix_fmt", "yuv420p", "-profile:v", "baseline", "-x264-params", "keyint=2",
                            "-bsf:v", "h264_mp4toannexb", "-f", "h264", h264], check=True)
            stream = open(h264, "rb").read()
            # x264 may use 3-byte start codes; the panel sends 4-byte ones.
            stream = stream.replace(b"\0\0\1", b"\0\0\0\1").replace(b"\0\0\0\0\1", b"\0\0\0\1")
            nals = split_annexb(stream)
            write("h264_push", name + "_viewer", b"\1" + pieces(nals))
            write("h264_push", name + "_camera", b"\0" + pieces(nals))
        aac = os.path.join(tmp, "a.aac")
        for name, rate, ch in [("stereo48", 48000, 2), ("mono16", 16000, 1)]:
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=%d:duration=0.2" % rate, "-ac", str(ch),
                            "-c:a", "aac", "-f", "adts", aac], check=True)
            data = open(aac, "rb").read()
            write("aac_push", name + "_whole", pieces([data]))
            write("aac_push", name + "_split", pieces([data[i:i + 100] for i in range(0, len(data), 100)]))


def main():
    seeds_panel_dispatcher()
    seeds_packet_stream()
    seeds_discovery()
    for i, s in enumerate(SENDERS):
        write("sender_list", "list_%d" % i, s)
    seeds_dongle()
    seeds_dongle_handlers()
    seeds_side_channel()
    seeds_skin()
    seeds_media()


if __name__ == "__main__":
    main()
