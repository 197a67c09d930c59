# Records, through the X server's RECORD extension, every key and button press the server delivers to
# a client of the display, so that a test can tell a synthetic event the server never handed to the
# program from one the program got and is only slow to act on. One JSON line each:
#   {"ready": true, "mask": M}              recording; M is the display's resource-id mask
#   {"press": "key", "keysym": "v", "state": S, "client": BASE}
#   {"press": "button", "button": 1, "state": S, "client": BASE}
#   {"sync": N}                             everything delivered before the Nth line read on stdin
# BASE is the resource-id base of the client the event went to: a window W is that client's when
# W & ~M == BASE. Ends with the display, or when its standard input closes.
import ctypes
import json
import os
import sys
import threading

xlib = ctypes.CDLL('libX11.so.6')
xtst = ctypes.CDLL('libXtst.so.6')
xlib_xcb = ctypes.CDLL('libX11-xcb.so.1')
xcb = ctypes.CDLL('libxcb.so.1')

KEY_PRESS, BUTTON_PRESS, GET_SCREEN_SAVER = 2, 4, 108
FROM_SERVER, FROM_CLIENT, START_OF_DATA = 0, 1, 4
ALL_CLIENTS = 3


class Range8(ctypes.Structure):
    _fields_ = [('first', ctypes.c_ubyte), ('last', ctypes.c_ubyte)]


class Range16(ctypes.Structure):
    _fields_ = [('first', ctypes.c_ushort), ('last', ctypes.c_ushort)]


class ExtRange(ctypes.Structure):
    _fields_ = [('ext_major', Range8), ('ext_minor', Range16)]


class RecordRange(ctypes.Structure):
    _fields_ = [('core_requests', Range8), ('core_replies', Range8), ('ext_requests', ExtRange),
                ('ext_replies', ExtRange), ('delivered_events', Range8), ('device_events', Range8),
                ('errors', Range8), ('client_started', ctypes.c_int), ('client_died', ctypes.c_int)]


class InterceptData(ctypes.Structure):
    _fields_ = [('id_base', ctypes.c_ulong), ('server_time', ctypes.c_ulong), ('client_seq', ctypes.c_ulong),
                ('category', ctypes.c_int), ('client_swapped', ctypes.c_int),
                ('data', ctypes.POINTER(ctypes.c_ubyte)), ('data_len', ctypes.c_ulong)]


Intercept = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(InterceptData))

xlib.XOpenDisplay.restype = ctypes.c_void_p
xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
xlib.XFlush.argtypes = [ctypes.c_void_p]
xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
xlib.XGetScreenSaver.argtypes = [ctypes.c_void_p] + [ctypes.POINTER(ctypes.c_int)] * 4
xlib.XKeycodeToKeysym.restype = ctypes.c_ulong
xlib.XKeycodeToKeysym.argtypes = [ctypes.c_void_p, ctypes.c_ubyte, ctypes.c_int]
xlib.XKeysymToString.restype = ctypes.c_char_p
xlib.XKeysymToString.argtypes = [ctypes.c_ulong]
xlib_xcb.XGetXCBConnection.restype = ctypes.c_void_p
xlib_xcb.XGetXCBConnection.argtypes = [ctypes.c_void_p]
xcb.xcb_get_setup.restype = ctypes.POINTER(ctypes.c_uint32)
xcb.xcb_get_setup.argtypes = [ctypes.c_void_p]
xtst.XRecordAllocRange.restype = ctypes.POINTER(RecordRange)
xtst.XRecordCreateContext.restype = ctypes.c_ulong
xtst.XRecordCreateContext.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_ulong), ctypes.c_int,
                                      ctypes.POINTER(ctypes.POINTER(RecordRange)), ctypes.c_int]
xtst.XRecordEnableContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong, Intercept, ctypes.c_void_p]
xtst.XRecordFreeData.argtypes = [ctypes.POINTER(InterceptData)]

xlib.XInitThreads()
control = xlib.XOpenDisplay(None)
data = xlib.XOpenDisplay(None)
if not control or not data:
    sys.exit('cannot open display')
# xcb_setup_t: status, pad, two protocol versions and a length (8 bytes), then release, base, mask.
mask = xcb.xcb_get_setup(xlib_xcb.XGetXCBConnection(control))[4]
# Read once now: the callback must not talk to the server.
keysyms = {}
for code in range(8, 256):
    name = xlib.XKeysymToString(xlib.XKeycodeToKeysym(control, code, 0))
    if name:
        keysyms[code] = name.decode()

out_lock = threading.Lock()


def say(record):
    with out_lock:
        sys.stdout.write(json.dumps(record) + '\n')
        sys.stdout.flush()


# A request other clients hardly make, as a mark in the record: its answer is of no interest.
def mark():
    values = [ctypes.c_int() for _ in range(4)]
    xlib.XGetScreenSaver(control, *[ctypes.byref(v) for v in values])


own_base = None
syncs_seen = 0


@Intercept
def intercept(_closure, record):
    global own_base, syncs_seen
    r = record.contents
    try:
        if r.category == START_OF_DATA:
            mark()  # the first mark tells this recorder its own client
        elif r.category == FROM_CLIENT and r.data_len > 0 and r.data[0] == GET_SCREEN_SAVER:
            if own_base is None:
                own_base = r.id_base
                say({'ready': True, 'mask': mask})
            elif r.id_base == own_base:
                syncs_seen += 1
                say({'sync': syncs_seen})
        elif r.category == FROM_SERVER and r.data_len > 0:
            event = bytes(r.data[:32])
            kind = event[0]  # an event another client sent (its high bit set) is no device's
            state = int.from_bytes(event[28:30], 'big' if r.client_swapped else 'little')
            if kind == KEY_PRESS:
                say({'press': 'key', 'keysym': keysyms.get(event[1], str(event[1])), 'state': state, 'client': r.id_base})
            elif kind == BUTTON_PRESS:
                say({'press': 'button', 'button': event[1], 'state': state, 'client': r.id_base})
    finally:
        xtst.XRecordFreeData(record)


def answer_syncs():
    # Each line asks for a sync: a request of our own, recorded after everything the server did before it.
    for _line in sys.stdin:
        mark()
    os._exit(0)


ranges = xtst.XRecordAllocRange()
ranges.contents.delivered_events = Range8(KEY_PRESS, BUTTON_PRESS)
ranges.contents.core_requests = Range8(GET_SCREEN_SAVER, GET_SCREEN_SAVER)
clients = ctypes.c_ulong(ALL_CLIENTS)
context = xtst.XRecordCreateContext(control, 0, ctypes.byref(clients), 1, ctypes.byref(ranges), 1)
xlib.XSync(control, 0)
threading.Thread(target=answer_syncs, daemon=True).start()
xtst.XRecordEnableContext(data, context, intercept, None)
