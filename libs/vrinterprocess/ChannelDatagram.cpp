/*
 * Checks one received length before the callback runs; the sign test comes first, so the size_t
 * cast sees no negative.
 */
#include "ChannelDatagram.h"

bool DeliverDatagram(const char* data, size_t capacity, long received, ChannelCallback callback, void* context) {
  if (received < 0 || received > CHANNEL_MESSAGE_MAX || static_cast<size_t>(received) > capacity) return false;
  if (callback == nullptr) return false;
  callback(context, data, static_cast<int32_t>(received));
  return true;
}
