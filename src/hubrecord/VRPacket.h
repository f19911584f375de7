// The frame on a client connection: a 6-byte header (32-bit bodyLength,
// 16-bit reserved, little-endian) followed by a body that holds one
// length-prefixed serialised VRIPC.VRIpcCmd. Writers append frames to an
// outgoing stream buffer; the reader cuts complete frames off the front of
// a connection's receive buffer. Free functions without state; the caller's
// thread owns the buffer.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "logfacade/FixedLogLine.h"
#include "socket/VRStreamBuffer.h"

struct PacketHeader {
  uint32_t bodyLength = 0;
  uint16_t reserved = 0;
};

inline constexpr uint32_t PACKET_HEADER_SIZE = 6;
// A header announcing a longer body ends the connection instead of making
// the reader wait for (and buffer) up to 4 GiB from an untrusted peer.
inline constexpr uint32_t PACKET_MAX_BODY_LENGTH = 1u << 20;

// One frame being written: the header fields and where header and body
// start, as offsets because the buffer may move its storage while it grows.
struct PacketFrame {
  PacketHeader header;
  uint32_t headerOffset = 0;
  uint32_t bodyOffset = 0;
};

// Appends the 6 placeholder header bytes and answers the frame's offsets.
PacketFrame BeginFrame(VRStreamBuffer& out);
// Patches the header at frame.headerOffset with the length of everything
// appended since BeginFrame (stored into frame.header as well).
void EndFrame(VRStreamBuffer& out, PacketFrame& frame);
// One complete frame carrying message (may be empty).
void AppendFrame(VRStreamBuffer& out, std::string_view message);

enum TakeFrameResult : int {
  FRAME_INCOMPLETE = 0,  // nothing consumed: wait for more bytes
  FRAME_MESSAGE = 1,     // message holds the frame's message; frame consumed
  FRAME_MALFORMED = 2,   // the frame was consumed and logged; frames behind
                         // it may be complete, so callers go on reading
  FRAME_OVERSIZED = 3,   // the header announces more than
                         // PACKET_MAX_BODY_LENGTH: logged, the buffer's bytes
                         // dropped (the stream cannot be resynchronised);
                         // the caller closes the connection
};

// Cuts one frame off the front of in. Its log lines are budgeted per
// `logKey` (the connection the bytes came from; 0 for none).
TakeFrameResult TakeFrame(VRStreamBuffer& in, std::string& message, uint64_t logKey = 0);

// Log lines of the framing code.
// Filled with bodyLength; the count of body bytes left after the 4-byte
// messageLength follows in decimal.
inline constexpr FixedLogLine PACKET_LOG_MALFORMED{L"VRRemotSocket", 50, LOG_INFORMATION,
                                                   L"数据包解析出错，包头显示包体长度 = %d, 实际包体长度为"};
// Filled with bodyLength and the limit.
inline constexpr FixedLogLine PACKET_LOG_OVERSIZED{
    L"VRPacket", 60, LOG_ERROR, L"Frame body too large, closing connection. bodyLength = %u, limit = %u"};
