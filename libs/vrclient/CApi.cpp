// The C interface (vrclient/vrclient.h): a handle around one HubClient, the
// received messages queued and handed out one at a time, and each failure
// kept as a code and a text on the handle. No protocol of its own lives
// here: everything on the wire is HubClient's.
#include "vrclient/vrclient.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <string>

#include "vrclient/HubClient.h"

struct vrclient_handle {
  vrclient::HubClient client;
  std::deque<vrclient::HubMessage> queue;
  // The message whose play path the last handed-out item points into.
  vrclient::HubMessage current;
  std::string error;
  // The service closed the connection while messages were still queued:
  // the poll that empties the queue says so.
  bool closedWithQueue = false;
};

namespace {

// Above this many queued messages a poll reads nothing more until the
// caller has taken some: a caller slower than the headset would otherwise
// queue without bound.
constexpr size_t QUEUE_LIMIT = 4096;

int Failed(vrclient_handle* c, int status, std::string text) {
  c->error = std::move(text);
  return status;
}

// The connection is gone: close the handle, so that a later call says "not
// connected" rather than failing in the middle of a send.
int Closed(vrclient_handle* c, const char* what) {
  c->client.Close();
  return Failed(c, VRCLIENT_ERROR_CLOSED, std::string(what) + ": the connection to the service is closed");
}

bool NeedsConnection(vrclient_handle* c, const char* what, int* status) {
  if (c->client.IsOpen()) return true;
  *status = Failed(c, VRCLIENT_ERROR_NOT_CONNECTED, std::string(what) + ": not connected");
  return false;
}

bool IsLoopbackName(const char* host) {
  return host == nullptr || std::strcmp(host, "127.0.0.1") == 0 || std::strcmp(host, "localhost") == 0;
}

vrclient_angles AnglesOf(double w, double x, double y, double z) {
  const vrclient::YawPitchRoll o = vrclient::ToYawPitchRoll(w, x, y, z);
  return vrclient_angles{o.yaw, o.pitch, o.roll};
}

void Fill(const vrclient::HubMessage& m, vrclient_item* item) {
  *item = vrclient_item{};
  switch (vrclient::Classify(m)) {
    case vrclient::HUB_SAMPLE:
      item->kind = VRCLIENT_ITEM_SAMPLE;
      item->orientation = vrclient_quaternion{m.w, m.x, m.y, m.z};
      item->angles = AnglesOf(m.w, m.x, m.y, m.z);
      break;
    case vrclient::HUB_HELMET_EVENT:
      item->kind = VRCLIENT_ITEM_HELMET_EVENT;
      item->helmet_event = m.helmetEvent;
      break;
    default:
      item->kind = VRCLIENT_ITEM_RECORD;
      item->record.client_type = m.clientType;
      item->record.cmd_type = m.cmdType;
      item->record.play_format = m.playFormat;
      item->record.param1 = m.param1;
      item->record.param2 = m.param2;
      item->record.param3 = m.param3;
      item->record.play_path = m.playPath.c_str();
      item->record.play_path_length = m.playPath.size();
      break;
  }
}

// A request as HubClient sends it, refused beforehand when its frame would
// exceed what the service reads: it closes the connection of a client that
// sends one.
int Request(vrclient_handle* c, int32_t cmdType, const char* path, int32_t playFormat, const char* what) {
  if (path == nullptr) return Failed(c, VRCLIENT_ERROR_ARGUMENT, std::string(what) + ": the path is NULL");
  int status = VRCLIENT_OK;
  if (!NeedsConnection(c, what, &status)) return status;
  vrclient::HubMessage m;
  m.clientType = c->client.DeclaredType();
  m.cmdType = cmdType;
  m.playFormat = playFormat;
  // Measured before anything is made of it: a path beyond what any frame
  // holds is refused without encoding it (an encoder may refuse a huge
  // message by answering nothing, which would then pass as small).
  const size_t length = std::strlen(path);
  if (length >= vrclient::MAX_BODY_LENGTH) {
    return Failed(c, VRCLIENT_ERROR_ARGUMENT,
                  std::string(what) + ": the path is too long for one message (" + std::to_string(length) + " bytes)");
  }
  m.playPath.assign(path, length);
  if (vrclient::EncodeHubMessage(m).size() + 4 > vrclient::MAX_BODY_LENGTH) {
    return Failed(c, VRCLIENT_ERROR_ARGUMENT,
                  std::string(what) + ": the path is too long for one message (" + std::to_string(m.playPath.size()) +
                      " bytes)");
  }
  const bool sent = cmdType == VRCLIENT_CMD_VIDEO_PLAY ? c->client.RequestVideo(m.playPath, playFormat)
                                                       : c->client.RequestGame(m.playPath, playFormat);
  return sent ? VRCLIENT_OK : Closed(c, what);
}

// Runs body on a handle with its last failure cleared; a NULL handle and
// an exhausted memory are failures of their own.
template <typename Body>
int OnHandle(vrclient_handle* c, Body body) {
  if (c == nullptr) return VRCLIENT_ERROR_ARGUMENT;
  c->error.clear();
  try {
    return body();
  } catch (const std::bad_alloc&) {
    c->error.clear();
    return VRCLIENT_ERROR_NO_MEMORY;
  }
}

}  // namespace

extern "C" {

uint32_t vrclient_version(void) { return VRCLIENT_VERSION; }

const char* vrclient_version_text(void) {
#define VRCLIENT_TEXT_OF(x) #x
#define VRCLIENT_VERSION_TEXT(a, b, c) VRCLIENT_TEXT_OF(a) "." VRCLIENT_TEXT_OF(b) "." VRCLIENT_TEXT_OF(c)
  return VRCLIENT_VERSION_TEXT(VRCLIENT_VERSION_MAJOR, VRCLIENT_VERSION_MINOR, VRCLIENT_VERSION_PATCH);
#undef VRCLIENT_VERSION_TEXT
#undef VRCLIENT_TEXT_OF
}

vrclient_handle* vrclient_create(void) {
  // The handle's members may allocate as they are made: no exception may
  // leave for C.
  try {
    return new vrclient_handle;
  } catch (...) {
    return nullptr;
  }
}

void vrclient_destroy(vrclient_handle* client) { delete client; }

int vrclient_connect(vrclient_handle* client, const char* host, int port, uint32_t timeout_ms) {
  return OnHandle(client, [&] {
    client->queue.clear();
    client->closedWithQueue = false;
    if (!IsLoopbackName(host)) {
      client->client.Close();
      return Failed(client, VRCLIENT_ERROR_ARGUMENT,
                    std::string("cannot connect to ") + host +
                        ": the service listens on the loopback interface only (NULL, 127.0.0.1 or localhost)");
    }
    std::string error;
    vrclient::HubClient::ConnectFailure why;
    if (client->client.Connect(port, timeout_ms, &error, &why)) return static_cast<int>(VRCLIENT_OK);
    switch (why) {
      case vrclient::HubClient::ConnectFailure::NotAPort:
        return Failed(client, VRCLIENT_ERROR_ARGUMENT, error);
      case vrclient::HubClient::ConnectFailure::TimedOut:
        return Failed(client, VRCLIENT_ERROR_TIMEOUT, error);
      default:
        return Failed(client, VRCLIENT_ERROR_CONNECT, error);
    }
  });
}

void vrclient_close(vrclient_handle* client) {
  OnHandle(client, [&] {
    client->client.Close();
    client->queue.clear();
    client->closedWithQueue = false;
    return static_cast<int>(VRCLIENT_OK);
  });
}

int vrclient_is_connected(const vrclient_handle* client) { return client != nullptr && client->client.IsOpen() ? 1 : 0; }

int vrclient_declare_type(vrclient_handle* client, int32_t client_type) {
  return OnHandle(client, [&] {
    if (client_type == VRCLIENT_TYPE_ALL || client_type == VRCLIENT_TYPE_NONE) {
      return Failed(client, VRCLIENT_ERROR_ARGUMENT,
                    "declare type: " + std::to_string(client_type) +
                        " cannot be declared (0 is the service's own, 8 means no type)");
    }
    int status = VRCLIENT_OK;
    if (!NeedsConnection(client, "declare type", &status)) return status;
    return client->client.DeclareType(client_type) ? static_cast<int>(VRCLIENT_OK) : Closed(client, "declare type");
  });
}

int vrclient_keep_alive(vrclient_handle* client) {
  return OnHandle(client, [&] {
    int status = VRCLIENT_OK;
    if (!NeedsConnection(client, "keep-alive", &status)) return status;
    if (client->client.DeclaredType() == VRCLIENT_TYPE_NONE) {
      return Failed(client, VRCLIENT_ERROR_NOT_DECLARED, "keep-alive: no type declared yet");
    }
    return client->client.KeepAlive() ? static_cast<int>(VRCLIENT_OK) : Closed(client, "keep-alive");
  });
}

int vrclient_request_video(vrclient_handle* client, const char* path, int32_t play_format) {
  return OnHandle(client, [&] { return Request(client, VRCLIENT_CMD_VIDEO_PLAY, path, play_format, "video request"); });
}

int vrclient_request_game(vrclient_handle* client, const char* path, int32_t play_format) {
  return OnHandle(client, [&] { return Request(client, VRCLIENT_CMD_GAME_PLAY, path, play_format, "game request"); });
}

int vrclient_reset_gyro(vrclient_handle* client) {
  return OnHandle(client, [&] {
    int status = VRCLIENT_OK;
    if (!NeedsConnection(client, "gyro reset", &status)) return status;
    return client->client.ResetGyro() ? static_cast<int>(VRCLIENT_OK) : Closed(client, "gyro reset");
  });
}

int vrclient_poll(vrclient_handle* client, uint32_t wait_ms, vrclient_item* item) {
  return OnHandle(client, [&] {
    if (item == nullptr) return Failed(client, VRCLIENT_ERROR_ARGUMENT, "poll: the item is NULL");
    // Items queued before the connection ended are still handed out; then
    // the end is reported once.
    if (client->queue.empty()) {
      if (client->closedWithQueue) {
        client->closedWithQueue = false;
        return Failed(client, VRCLIENT_ERROR_CLOSED, "poll: the connection to the service is closed");
      }
      int status = VRCLIENT_OK;
      if (!NeedsConnection(client, "poll", &status)) return status;
    }
    bool open = client->client.IsOpen();
    if (open && client->queue.size() < QUEUE_LIMIT) {
      auto keep = [client](const vrclient::HubMessage& m) { client->queue.push_back(m); };
      vrclient::HubHandlers handlers;
      handlers.sample = keep;
      handlers.record = keep;
      handlers.helmetEvent = [client](int32_t code) {
        vrclient::HubMessage m;
        m.decoded = true;
        m.clientType = vrclient::CLIENT_ALL;
        m.cmdType = vrclient::CMD_HELMET_EVENT;
        m.helmetEvent = code;
        client->queue.push_back(std::move(m));
      };
      // Wait only when there is nothing to hand out.
      const uint64_t micros = client->queue.empty() ? uint64_t{wait_ms} * 1000 : 0;
      if (!client->client.Poll(static_cast<uint32_t>(std::min<uint64_t>(micros, UINT32_MAX)), handlers)) {
        if (client->queue.empty()) return Closed(client, "poll");
        client->client.Close();
        client->closedWithQueue = true;
      }
    }
    if (client->queue.empty()) return static_cast<int>(VRCLIENT_NOTHING);
    client->current = std::move(client->queue.front());
    client->queue.pop_front();
    Fill(client->current, item);
    return static_cast<int>(VRCLIENT_OK);
  });
}

int vrclient_yaw_pitch_roll(const vrclient_quaternion* orientation, vrclient_angles* angles) {
  if (orientation == nullptr || angles == nullptr) return VRCLIENT_ERROR_ARGUMENT;
  *angles = AnglesOf(orientation->w, orientation->x, orientation->y, orientation->z);
  return VRCLIENT_OK;
}

int vrclient_error_text(const vrclient_handle* client, char* buffer, size_t size, size_t* length) {
  if (client == nullptr || (buffer == nullptr && size > 0)) return VRCLIENT_ERROR_ARGUMENT;
  const std::string& text = client->error;
  if (length != nullptr) *length = text.size();
  if (size == 0) return text.empty() ? VRCLIENT_OK : VRCLIENT_ERROR_BUFFER_TOO_SMALL;
  const size_t copied = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), copied);
  buffer[copied] = '\0';
  return copied == text.size() ? VRCLIENT_OK : VRCLIENT_ERROR_BUFFER_TOO_SMALL;
}

const char* vrclient_status_text(int status) {
  switch (status) {
    case VRCLIENT_OK: return "ok";
    case VRCLIENT_NOTHING: return "nothing arrived";
    case VRCLIENT_ERROR_ARGUMENT: return "invalid argument";
    case VRCLIENT_ERROR_NOT_CONNECTED: return "not connected";
    case VRCLIENT_ERROR_CONNECT: return "cannot connect";
    case VRCLIENT_ERROR_TIMEOUT: return "connection timed out";
    case VRCLIENT_ERROR_CLOSED: return "connection closed";
    case VRCLIENT_ERROR_NOT_DECLARED: return "no type declared";
    case VRCLIENT_ERROR_BUFFER_TOO_SMALL: return "buffer too small";
    case VRCLIENT_ERROR_NO_MEMORY: return "out of memory";
    default: return "unknown status";
  }
}

}  // extern "C"
