// The channel's handling of one received datagram, apart from the socket
// and the receive thread, so that it can be driven with any bytes.
#pragma once
#include <cstddef>

#include "shm/VRInterProcessChannel.h"

// Hands one datagram to `callback`: `data` holds the first `capacity` bytes
// of it and `received` is its full length as the receive call answered it
// (more than `capacity` when it was cut, negative on a failed receive).
// Calls back with exactly the datagram's bytes when it is whole and at most
// CHANNEL_MESSAGE_MAX bytes long and a callback is set; drops it otherwise,
// since a cut or oversized datagram comes from a sender that is not this
// library. True when the callback was called. Runs on the caller's thread;
// the callback runs there too.
bool DeliverDatagram(const char* data, size_t capacity, long received, ChannelCallback callback, void* context);
