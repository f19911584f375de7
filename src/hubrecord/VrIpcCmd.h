// VrIpcCmd: the flat command record that carries every field of the wire
// message VRIPC.VRIpcCmd inside the service, with its geometry members and
// the vocabulary of client and command types.
#pragma once
#include <cstdint>
#include <string>

namespace utl {

struct TVec2 {
  float x = 0.0f;
  float y = 0.0f;
  TVec2() = default;
  TVec2(float x_, float y_) : x(x_), y(y_) {}
  TVec2(const TVec2&) = default;
  TVec2& operator=(const TVec2&) = default;
  virtual ~TVec2() = default;
};

struct TVec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  TVec3() = default;
  TVec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  TVec3(const TVec3&) = default;
  TVec3& operator=(const TVec3&) = default;
  virtual ~TVec3() = default;
};

// Scalar part last; the default is the identity rotation.
struct TQuat {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;
  TQuat() = default;
  TQuat(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  TQuat(const TQuat&) = default;
  TQuat& operator=(const TQuat&) = default;
  virtual ~TQuat() = default;
};

}  // namespace utl

// Client types. Any other value is a type a client declares for itself.
enum : int32_t {
  CLIENT_ALL = 0,     // every connected client
  CLIENT_PLAYER = 3,  // the playback client
  CLIENT_NONE = 8,    // no type yet / nothing to deliver
};

// Command types. Any other value received from a client is a keep-alive.
enum : int32_t {
  CMD_VIDEO_PLAY = 1,
  CMD_GAME_PLAY = 2,
  CMD_GYRO_DATA = 5,
  CMD_GYRO_RESET = 6,
  CMD_HELMET_EVENT = 7,
};

class VrIpcCmd {
 public:
  VrIpcCmd() = default;
  VrIpcCmd(const VrIpcCmd&) = default;
  VrIpcCmd& operator=(const VrIpcCmd&) = default;
  virtual ~VrIpcCmd() = default;

  int32_t clientType = 0;  // sender's type when received, addressee's when queued or sent
  int32_t cmdType = 0;
  int32_t playFormat = 0;
  int32_t param1 = 0;
  int32_t param2 = 0;
  int32_t param3 = 0;
  std::string playPath;  // UTF-8
  int32_t gestureCode = 0;
  int32_t gestureValue = -1;
  utl::TVec3 gestureVec3;
  utl::TVec2 gestureVec2;
  utl::TQuat rotation;
  int32_t helmetEvent = 0;
};
