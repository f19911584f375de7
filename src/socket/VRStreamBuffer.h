// VRStreamBuffer: the growable byte buffer every byte of the client protocol
// passes through. Bytes are appended at the end and taken from the front;
// after Consume the held bytes start at offset 0 of the storage. A buffer
// used as a send queue takes bytes off with Skip instead, which only moves
// a read position (see there). Storage grows in page-derived
// steps (the allocation granule times a power of two) and is given back as
// data is taken out, never below the capacity the buffer was prepared with.
// Multi-byte integers are unsigned 32-bit little-endian.
//
// Not copyable; one thread at a time, no lock. Running out of memory (or
// past 2 GiB) is reported by the result of the growing operation, which
// then leaves the buffer as it was.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class VRStreamBuffer {
 public:
  // No storage, all counts 0. The first buffer constructed in the process
  // fixes the allocation granule.
  VRStreamBuffer();
  ~VRStreamBuffer();
  VRStreamBuffer(const VRStreamBuffer&) = delete;
  VRStreamBuffer& operator=(const VRStreamBuffer&) = delete;

  // Reserve(256), then the capacity becomes the floor that Shrink keeps.
  void Prepare();

  uint32_t Size() const { return length; }
  uint32_t Capacity() const { return capacity; }
  uint32_t MinCapacity() const { return minCapacity; }

  // Address of the held byte at offset (the first held byte is at 0), or
  // null without storage. Valid until the next operation that grows,
  // shrinks, consumes or skips.
  uint8_t* DataAt(uint32_t offset);
  const uint8_t* DataAt(uint32_t offset) const;

  // Makes room for n bytes in total. Answers the new capacity, or 0 when
  // nothing changed (already large enough, or no memory: then Capacity()
  // stays below n).
  uint32_t Reserve(uint32_t n);

  // Gives storage back when only target bytes have to stay.
  void Shrink(uint32_t target);

  // Copies n bytes behind the held ones. False (nothing appended) when the
  // room cannot be had.
  bool Append(const void* bytes, uint32_t n);

  // Removes up to n bytes from the front; answers how many. The rest moves
  // to the start of the storage.
  uint32_t Consume(uint32_t n);

  // Removes up to n bytes from the front of a send queue; answers how many.
  // Only the read position moves: the bytes behind it are moved to the
  // start when more than half of the storage in use has been taken, and
  // growth doubles the storage rather than moving a large remainder to make
  // a little room. So a queue drained in small steps while it holds a large
  // backlog costs the bytes taken, not the bytes held. An emptied queue
  // gives its storage back as Consume does; one that holds far less than
  // its storage (an eighth) shrinks too.
  uint32_t Skip(uint32_t n);

  // Takes a 32-bit integer off the front: 4, or 0 (value untouched) when
  // fewer than 4 bytes are held.
  uint32_t ReadUInt32(uint32_t& value);

  // Appends a 32-bit length and the bytes: answers length + 4, or 0 when
  // the room cannot be had (nothing appended).
  uint32_t WriteString(std::string_view bytes);

  // Takes a length-prefixed string off the front into text: answers
  // length + 4, or 0 on failure. With fewer than 4 bytes held nothing is
  // taken; with fewer than length bytes behind the prefix the prefix is
  // gone and the rest stays.
  uint32_t ReadString(std::string& text);

  // The process-wide granule: the smallest multiple of the memory page size
  // that is at least 8192 bytes.
  static uint32_t AllocationGranule();
  static uint32_t GranuleForPageSize(uint32_t pageSize);

 private:
  bool Reallocate(uint32_t newCapacity);
  void Compact();

  std::unique_ptr<uint8_t[]> data;
  // Bytes taken by Skip and not yet moved away: the held bytes are
  // data[head, head + length). 0 for a buffer that only Consume drains.
  uint32_t head = 0;
  uint32_t length = 0;
  uint32_t capacity = 0;
  uint32_t minCapacity = 0;
};
