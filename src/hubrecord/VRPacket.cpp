#include "hubrecord/VRPacket.h"

#include "log/LogUtility.h"
#include "util/FormatText.h"

namespace {

uint32_t LoadUInt32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}

void StoreHeader(uint8_t* at, const PacketHeader& header) {
  at[0] = static_cast<uint8_t>(header.bodyLength);
  at[1] = static_cast<uint8_t>(header.bodyLength >> 8);
  at[2] = static_cast<uint8_t>(header.bodyLength >> 16);
  at[3] = static_cast<uint8_t>(header.bodyLength >> 24);
  at[4] = static_cast<uint8_t>(header.reserved);
  at[5] = static_cast<uint8_t>(header.reserved >> 8);
}

}  // namespace

PacketFrame BeginFrame(VRStreamBuffer& out) {
  PacketFrame frame;
  frame.headerOffset = out.Size();
  const uint8_t placeholder[PACKET_HEADER_SIZE] = {};
  out.Append(placeholder, PACKET_HEADER_SIZE);
  frame.bodyOffset = out.Size();
  return frame;
}

void EndFrame(VRStreamBuffer& out, PacketFrame& frame) {
  // Nothing to patch when the placeholder could not be appended.
  if (out.Size() < frame.bodyOffset || frame.bodyOffset < frame.headerOffset + PACKET_HEADER_SIZE) return;
  frame.header.bodyLength = out.Size() - frame.bodyOffset;
  frame.header.reserved = 0;
  StoreHeader(out.DataAt(frame.headerOffset), frame.header);
}

void AppendFrame(VRStreamBuffer& out, std::string_view message) {
  // Room for the whole frame first, so that running out of memory leaves
  // no header without its body behind.
  const uint64_t total = uint64_t{out.Size()} + PACKET_HEADER_SIZE + 4 + message.size();
  if (total > UINT32_MAX) return;
  out.Reserve(static_cast<uint32_t>(total));
  if (out.Capacity() < total) return;
  PacketFrame frame = BeginFrame(out);
  out.WriteString(message);
  EndFrame(out, frame);
}

TakeFrameResult TakeFrame(VRStreamBuffer& in, std::string& message, uint64_t logKey) {
  const uint32_t readable = in.Size();
  if (readable < PACKET_HEADER_SIZE) return FRAME_INCOMPLETE;
  const uint32_t bodyLength = LoadUInt32(in.DataAt(0));
  if (bodyLength > PACKET_MAX_BODY_LENGTH) {
    const FixedLogLine& line = PACKET_LOG_OVERSIZED;
    if (VRLogBudgetAdmits(line, logKey)) VRLog(line, FormatText(line.format, bodyLength, PACKET_MAX_BODY_LENGTH));
    in.Consume(readable);
    return FRAME_OVERSIZED;
  }
  if (readable - PACKET_HEADER_SIZE < bodyLength) return FRAME_INCOMPLETE;

  // The body is read in place: its length prefix, then the message, which
  // is copied once into the caller's string. Body bytes beyond the message
  // are dropped with the frame.
  const uint8_t* body = in.DataAt(PACKET_HEADER_SIZE);
  bool intact = bodyLength >= 4;
  uint32_t messageLength = 0;
  if (intact) {
    messageLength = LoadUInt32(body);
    intact = messageLength <= bodyLength - 4;
  }
  if (intact) {
    message.assign(reinterpret_cast<const char*>(body + 4), messageLength);
  } else {
    message.clear();
  }
  in.Consume(PACKET_HEADER_SIZE + bodyLength);
  if (intact) return FRAME_MESSAGE;

  // A peer can send these as fast as it can write: budgeted, and the text
  // is made only for a line that will be written.
  const FixedLogLine& line = PACKET_LOG_MALFORMED;
  if (!VRLogBudgetAdmits(line, logKey)) return FRAME_MALFORMED;
  const uint32_t left = bodyLength >= 4 ? bodyLength - 4 : bodyLength;
  VRLog(line, FormatText(line.format, static_cast<int>(bodyLength)) + std::to_wstring(left));
  return FRAME_MALFORMED;
}
