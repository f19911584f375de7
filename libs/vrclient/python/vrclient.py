"""A client of VRDataServer's loopback client port (docs/protocol.md).

The same operations as the C++ library vrclient::HubClient: connect, declare
a type, keep alive, receive gyro samples, helmet events and records (by
handlers or as a list), send a video or game request, reset the gyro.

It works on the messages that ``protoc --python_out`` generates from
proto/VRIPC.proto and proto/VRIPC_base.proto: VRIPC_pb2.py and
VRIPC_base_pb2.py must be importable (the build puts them beside this file
in build/python/). Debian's python3-protobuf is enough.

Threads: one thread at a time per HubClient; handlers run inside poll().
Failures: connect() raises OSError when the service cannot be reached;
every other operation answers False once the connection is gone.
"""

import math
import select
import socket
import struct
import time

import VRIPC_pb2

CLIENT_ALL = 0      # addressee of gyro samples and helmet events
CLIENT_PLAYER = 3   # the playback client: addressee of every request
CLIENT_NONE = 8     # "no type": the service holds such a client's echoes

CMD_VIDEO_PLAY = 1
CMD_GAME_PLAY = 2
CMD_KEEP_ALIVE = 4  # any type other than 1, 2 and 6 keeps a client alive
CMD_GYRO_DATA = 5
CMD_GYRO_RESET = 6
CMD_HELMET_EVENT = 7

HELMET_PUT_ON = 1
HELMET_TAKEN_OFF = 2

MAX_BODY_LENGTH = 1 << 20       # the service closes on a longer frame: never send one
# The service's echo (or delivery) of a frame of MAX_BODY_LENGTH is re-encoded
# with every field present and can be up to 89 bytes longer; a frame announced
# beyond this ends the reading.
MAX_RECEIVED_BODY_LENGTH = MAX_BODY_LENGTH + 89
KEEPALIVE_TIMEOUT_S = 30.0      # a declared client silent this long is closed
KEEPALIVE_INTERVAL_S = 10.0     # poll() sends a keep-alive this often

_HEADER = struct.Struct("<IHI")  # bodyLength, reserved, messageLength


def frame(message_bytes):
    """One frame around serialised message bytes."""
    return _HEADER.pack(len(message_bytes) + 4, 0, len(message_bytes)) + message_bytes


def is_sample(msg):
    """A gyro sample; the echo of a keep-alive with cmdType 5 is not one."""
    return msg.clientType == CLIENT_ALL and msg.cmdType == CMD_GYRO_DATA


def is_helmet_event(msg):
    """A helmet event; the echo of a keep-alive with cmdType 7 is not one."""
    return msg.clientType == CLIENT_ALL and msg.cmdType == CMD_HELMET_EVENT


def to_yaw_pitch_roll(rotation):
    """(yaw, pitch, roll) in degrees of a VRTQuat: axes right-handed, Y up,
    X right, Z backwards; yaw about Y (positive turns left), pitch about X
    (positive looks up), roll about Z (positive tilts left), composed as
    yaw * pitch * roll."""
    w, x, y, z = rotation.w, rotation.x, rotation.y, rotation.z
    r02 = 2 * (x * z + w * y)
    r22 = 1 - 2 * (x * x + y * y)
    r12 = 2 * (y * z - w * x)
    r10 = 2 * (x * y + w * z)
    r11 = 1 - 2 * (x * x + z * z)
    pitch = math.degrees(math.asin(max(-1.0, min(1.0, -r12))))
    return math.degrees(math.atan2(r02, r22)), pitch, math.degrees(math.atan2(r10, r11))


class HubClient:
    """One connection to the service. Messages are VRIPC_pb2.VRIpcCmd;
    a frame whose message does not decode is given as None."""

    def __init__(self):
        self._sock = None
        self._pending = b""
        self.declared_type = CLIENT_NONE
        self._last_keep_alive = 0.0

    def connect(self, port, host="127.0.0.1"):
        self.close()
        self._sock = socket.create_connection((host, port))
        self._sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def close(self):
        if self._sock is not None:
            self._sock.close()
        self._sock = None
        self._pending = b""
        self.declared_type = CLIENT_NONE

    def is_open(self):
        return self._sock is not None

    def send(self, msg):
        """Sends one VRIpcCmd as one frame."""
        if self._sock is None:
            return False
        try:
            self._sock.sendall(frame(msg.SerializeToString()))
        except OSError:
            return False
        if msg.cmdType not in (CMD_VIDEO_PLAY, CMD_GAME_PLAY, CMD_GYRO_RESET):
            self._last_keep_alive = time.monotonic()
        return True

    def _command(self, client_type, cmd_type, path="", play_format=0):
        msg = VRIPC_pb2.VRIpcCmd(clientType=client_type, cmdType=cmd_type)
        if path:
            msg.playPath = path
        if play_format:
            msg.playFormat = play_format
        return self.send(msg)

    def declare_type(self, client_type):
        """A keep-alive of client_type: the service adopts the type at once,
        and poll() keeps the client alive from then on."""
        if not self._command(client_type, CMD_KEEP_ALIVE):
            return False
        self.declared_type = client_type
        return True

    def keep_alive(self):
        if self.declared_type == CLIENT_NONE:
            return False
        return self.declare_type(self.declared_type)

    def request_video(self, path, play_format=0):
        """Not a keep-alive; its echo means received, not delivered."""
        return self._command(self.declared_type, CMD_VIDEO_PLAY, path, play_format)

    def request_game(self, path, play_format=0):
        return self._command(self.declared_type, CMD_GAME_PLAY, path, play_format)

    def reset_gyro(self):
        """Re-centres all three angles for every client. Not a keep-alive."""
        return self._command(self.declared_type, CMD_GYRO_RESET)

    def receive(self, wait_seconds):
        """Waits up to wait_seconds for bytes; answers (open, messages)."""
        if self._sock is None:
            return False, []
        readable, _, _ = select.select([self._sock], [], [], wait_seconds)
        if not readable:
            return True, []
        try:
            data = self._sock.recv(65536)
        except OSError:
            data = b""
        if not data:
            return False, []
        self._pending += data
        return self._decode()

    def poll(self, wait_seconds, on_sample=None, on_helmet_event=None, on_record=None):
        """Reads what arrives within wait_seconds and hands each message to
        its handler (on_sample(rotation), on_helmet_event(code),
        on_record(msg)); then sends a keep-alive when one is due. Answers
        False once the service has closed the connection."""
        is_open, messages = self.receive(wait_seconds)
        for msg in messages:
            if msg is None:
                continue
            if is_sample(msg):
                if on_sample:
                    on_sample(msg.rotation)
            elif is_helmet_event(msg):
                if on_helmet_event:
                    on_helmet_event(msg.helmetEvent)
            elif on_record:
                on_record(msg)
        if (is_open and self.declared_type != CLIENT_NONE
                and time.monotonic() - self._last_keep_alive >= KEEPALIVE_INTERVAL_S):
            is_open = self.keep_alive()
        return is_open

    def _decode(self):
        messages = []
        at = 0
        data = self._pending
        while len(data) - at >= 6:
            body_length = struct.unpack_from("<I", data, at)[0]
            if body_length > MAX_RECEIVED_BODY_LENGTH:
                self.close()
                return False, messages
            if len(data) - at - 6 < body_length:
                break
            msg = None
            if body_length >= 4:
                message_length = struct.unpack_from("<I", data, at + 6)[0]
                if message_length <= body_length - 4:
                    candidate = VRIPC_pb2.VRIpcCmd()
                    try:
                        candidate.ParseFromString(data[at + 10:at + 10 + message_length])
                        # The parse alone lets a missing required field pass.
                        if candidate.IsInitialized():
                            msg = candidate
                    except Exception:  # DecodeError: not a VRIpcCmd at all
                        msg = None
            messages.append(msg)
            at += 6 + body_length
        self._pending = data[at:]
        return True, messages
