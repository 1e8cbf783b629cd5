"""Scans samples through the scanner's exported C API from Python: a memory
I/O plug-in made of ctypes callbacks, each sample in the three encodings,
read whole and one byte at a time, through sapscan_scan_text and
sapscan_scan_bin.  Usage: sapscan_ctypes_check.py LIBRARY.  Prints one line
per mismatch and exits 1 on any; prints "checked N scans" at the end."""
import ctypes
import sys

c_int, c_int32, c_int64 = ctypes.c_int, ctypes.c_int32, ctypes.c_int64
c_uint32, c_uint64, c_void_p = ctypes.c_uint32, ctypes.c_uint64, ctypes.c_void_p
POINTER = ctypes.POINTER

GetSize = ctypes.CFUNCTYPE(c_int, c_void_p, POINTER(c_int32))
Seek = ctypes.CFUNCTYPE(c_int, c_void_p, c_int64, POINTER(c_int64), c_int)
Read = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p, c_uint32, POINTER(c_uint32))
Write = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p, c_uint32, POINTER(c_uint32))
SetSize = ctypes.CFUNCTYPE(c_int, c_void_p, c_uint64)
Replace = ctypes.CFUNCTYPE(c_int, c_void_p, c_void_p)


class KXIOPlugIn(ctypes.Structure):
    _fields_ = [("reserved", c_void_p), ("handle", c_void_p), ("cf_GetSize", GetSize),
                ("cf_Seek", Seek), ("cf_Read", Read), ("cf_Write", Write),
                ("cf_SetSize", SetSize), ("cf_Replace", Replace)]


class MemoryPlugIn:
    """A read-only file in memory; chunk caps every read (0: no cap)."""

    def __init__(self, data, chunk):
        self.data, self.pos, self.chunk = data, 0, chunk
        self.callbacks = (GetSize(self.get_size), Seek(self.seek), Read(self.read),
                          Write(self.write), SetSize(self.set_size), Replace(self.replace))
        self.io = KXIOPlugIn(None, None, *self.callbacks)

    def get_size(self, handle, size):
        size[0] = len(self.data)
        return 0

    def seek(self, handle, offset, pos, whence):
        base = len(self.data) if whence == 2 else 0
        if base + offset < 0:
            return -1
        self.pos = base + offset
        if pos:
            pos[0] = self.pos
        return 0

    def read(self, handle, buf, length, count):
        n = max(0, min(length, len(self.data) - self.pos))
        if self.chunk:
            n = min(n, self.chunk)
        if n:
            ctypes.memmove(buf, self.data[self.pos:self.pos + n], n)
        self.pos += n
        count[0] = n
        return 0

    def write(self, handle, buf, length, count):
        return -1

    def set_size(self, handle, size):
        return -1

    def replace(self, handle, resource):
        return -1


SAMPLES = [
    ("<ScRiPt >alert(1)</script>", 1),
    ("<applet code=x>", 2), ("<object data=x>", 3), ("<embed src=x>", 4),
    ("<img src=x onerror=alert(1)>", 10), ("<svg/onload=alert(1)>", 10),
    ('<a href="javascript:alert(1)">x</a>', 21),
    ('<a href="&#106;avascript:alert(1)">x</a>', 21),
    ('<a href="javascript&colon;alert(1)">x</a>', 21),
    ('<a href="java&Tab;script:alert(1)">x</a>', 21),
    ('<a href="\x01\x02 javascript:alert(1)">x</a>', 21),
    ('<a href="vbscript:msgbox(1)">x</a>', 22),
    ('<iframe src="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg=="></iframe>', 1),
    ('<a href="data:text/html,%3Cscript%3Ealert(1)%3C/script%3E">x</a>', 1),
    ('<iframe src="data:text/html;charset=utf-16le,%3C%00s%00c%00r%00i%00p%00t%00%3E%00"></iframe>', 1),
    ('<iframe srcdoc="&lt;script&gt;alert(1)&lt;/script&gt;"></iframe>', 1),
    ('<div style="width:expression(alert(1))">x</div>', 42),
    ('<div style="width:expr/**/ession(alert(1))">x</div>', 42),
    ("<div style=\"background:url('javascript:alert(1)')\">x</div>", 21),
    ("<style>a{background:url('javascript:alert(1)')}</style>", 21),
    ('<meta http-equiv="refresh" content="0;url=javascript:alert(1)">', 21),
    ('<?xml-stylesheet type="text/xsl" href="http://evil/x.xsl"?>', 20),
    ('<xsl:element name="script">x</xsl:element>', 1),
    ('<img><xsl:attribute name="onerror">x</xsl:attribute></img>', 10),
    ('<p><xsl:attribute name="style">x</xsl:attribute></p>', 40),
    ("<scripts>x</scripts>", 0), ("<img onerrorx=1>", 0), ("<div data-onclick=x>", 0),
    ('<a title="javascript:alert(1)">x</a>', 0),
    ('<div srcdoc="&lt;script&gt;">x</div>', 0),
    ("<textarea><script>x</script></textarea>", 0), ("<title><script>x</script></title>", 0),
    ('<a href="https://x/?javascript:1">x</a>', 0),
    ("<p>\u013cscript>alert(1)</p>", 0), ("<p>\u3c00script>alert(1)</p>", 0),
    ("<scr\0ipt>x</script>", 1), ("<script\0>x</script>", 1), ("<img src=x on\0error=x>", 10),
    ("<!--[if IE]><script>x</script><![endif]-->", 1),
    ("<!-- x --!><script>x</script>", 1),
    ("<!-- x ><script>x</script>", 1), ("<!-- x ><script>x</script> -->", 0),
    ('<p title="<script>x</script>', 1), ('<p title="<script>x</script>">y</p>', 0),
    ("<noscript><img src=x onerror=x></noscript>", 10),
    ("<iframe><img src=x onerror=x></iframe>", 10),
    ("<noscript><script>x</script></noscript>", 0),
    ('<meta charset="utf-7">+ADw-script+AD4-x', 1), ('<p charset="utf-7">+ADw-script+AD4-x', 0),
    ("<style><!--</style><img src=x onerror=x>", 10),
    ("<% x %>", 5), ("<?PHP echo 1;", 6),
]

ENCODINGS = {0: "utf-8", 1: "utf-16-le", 2: "utf-16-be"}


def main():
    lib = ctypes.CDLL(sys.argv[1])
    for name in ("sapscan_scan_text", "sapscan_scan_bin"):
        getattr(lib, name).argtypes = [POINTER(KXIOPlugIn), ctypes.c_char_p, c_int, c_int]
        getattr(lib, name).restype = c_int
    if lib.sapscan_scan_init() != 0:
        print("sapscan_scan_init failed")
        return 1
    failures = scans = 0
    for text, expected in SAMPLES:
        for enc, codec in ENCODINGS.items():
            for chunk in (0, 1):
                for entry in (lib.sapscan_scan_text, lib.sapscan_scan_bin):
                    plugin = MemoryPlugIn(text.encode(codec), chunk)
                    got = entry(ctypes.byref(plugin.io), b"sample.html", 0, enc)
                    scans += 1
                    if got != expected:
                        failures += 1
                        print("FAIL %r enc %d chunk %d %s: %d, expected %d"
                              % (text, enc, chunk, entry.__name__, got, expected))
    lib.sapscan_scan_fini()
    print("checked %d scans" % scans)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
