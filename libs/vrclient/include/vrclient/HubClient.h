// vrclient::HubClient: a client of VRDataServer's loopback client port, for
// any process that wants the head orientation and the helmet events, or
// wants to ask the player for a video or a game, or to re-centre the gyro.
// It speaks the frames and the VRIPC.VRIpcCmd message of docs/protocol.md
// and nothing else: it needs the generated wire messages and the loopback
// socket, never the service's own code.
//
// Use: Connect(port); DeclareType(yourType) if you will send requests or
// resets (a client that only listens may stay silent and is then never
// closed for silence); then call Poll(...) in a loop. Poll reads what has
// arrived, hands each message to the handlers by kind, and sends the
// keep-alive that a declared client owes the service at least every 30 s.
// Receive(...) is the same read without handlers and without keep-alives,
// for a caller that wants the messages as a list.
//
// Failures: every operation answers bool; false means the connection is
// gone or was never there (Connect puts a reason into *error). Nothing
// throws, nothing logs.
//
// Threads: one thread at a time per HubClient (no lock inside); handlers
// run on the thread that calls Poll, before Poll returns, and may call
// Send, KeepAlive, RequestVideo and the like on the same client, but not
// Poll or Receive. Separate HubClient objects are independent.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vrclient {

// Client types that mean something to the service (docs/protocol.md).
inline constexpr int32_t CLIENT_ALL = 0;     // addressee of gyro samples and helmet events
inline constexpr int32_t CLIENT_PLAYER = 3;  // the playback client: addressee of every request
inline constexpr int32_t CLIENT_NONE = 8;    // "no type": the service holds such a client's echoes

// Command types.
inline constexpr int32_t CMD_VIDEO_PLAY = 1;
inline constexpr int32_t CMD_GAME_PLAY = 2;
inline constexpr int32_t CMD_KEEP_ALIVE = 4;  // any type other than 1, 2, 6 is a keep-alive; 4 is the plain one
inline constexpr int32_t CMD_GYRO_DATA = 5;
inline constexpr int32_t CMD_GYRO_RESET = 6;
inline constexpr int32_t CMD_HELMET_EVENT = 7;

// Helmet event codes of the headset.
inline constexpr int32_t HELMET_PUT_ON = 1;
inline constexpr int32_t HELMET_TAKEN_OFF = 2;

// Wire limits a client respects.
// The service closes a connection whose frame header announces a longer
// body: never send one.
inline constexpr uint32_t MAX_BODY_LENGTH = 1u << 20;
// The longest body the service sends: the echo of a frame of
// MAX_BODY_LENGTH, or its delivery to the player, is re-encoded with every
// field present and can be up to 89 bytes longer (the optional fields the
// sender left out, and negative numbers it sent in 5 bytes instead of 10).
// This client refuses to buffer a frame whose header announces more, and
// ends the reading.
inline constexpr uint32_t MAX_RECEIVED_BODY_LENGTH = MAX_BODY_LENGTH + 89;
// The service closes a declared client after this long without a keep-alive.
inline constexpr uint32_t KEEPALIVE_TIMEOUT_MS = 30000;
// Poll sends a keep-alive this long after the last message that counted as
// one: a third of the time-out, so a slow loop still makes it.
inline constexpr uint32_t KEEPALIVE_INTERVAL_MS = 10000;

// One message, as read from or written to the wire. Reading fills every
// field from the message (absent ones read as protobuf's defaults: 0, "",
// and false for the has* flags). Writing sends clientType and cmdType,
// every other number that is not 0, playPath when not empty, and gesture
// and rotation only when their has* flag is set.
struct HubMessage {
  bool decoded = false;        // false: the frame's bytes were not a VRIPC.VRIpcCmd
  uint32_t messageLength = 0;  // bytes of the message inside its frame
  int32_t clientType = 0;
  int32_t cmdType = 0;
  int32_t playFormat = 0;
  int32_t param1 = 0;
  int32_t param2 = 0;
  int32_t param3 = 0;
  std::string playPath;  // UTF-8
  bool hasGesture = false;
  int32_t gestureCode = 0;
  int32_t gestureValue = 0;
  float gestureVec3[3] = {0, 0, 0};
  float gestureVec2[2] = {0, 0};
  bool hasRotation = false;
  float x = 0, y = 0, z = 0, w = 0;  // rotation, scalar part w last as on the wire
  int32_t helmetEvent = 0;
};

// What a received message is. Only clientType tells a gyro sample or a
// helmet event from the echo of a keep-alive that used cmdType 5 or 7.
enum HubMessageKind : int {
  HUB_UNDECODABLE = 0,
  HUB_SAMPLE = 1,        // cmdType 5 with clientType 0: one head orientation
  HUB_HELMET_EVENT = 2,  // cmdType 7 with clientType 0: helmetEvent holds the code
  HUB_RECORD = 3,        // anything else: an echo, or a request addressed to this client
};
HubMessageKind Classify(const HubMessage& message);

// What Poll does with each kind; an empty function skips that kind.
struct HubHandlers {
  std::function<void(const HubMessage&)> sample;
  std::function<void(int32_t code)> helmetEvent;
  std::function<void(const HubMessage&)> record;
};

class HubClient {
 public:
  HubClient() = default;
  ~HubClient();
  HubClient(const HubClient&) = delete;
  HubClient& operator=(const HubClient&) = delete;

  // Connects to 127.0.0.1:port (blocking). False with a reason in *error
  // (may be null). A connected client has no type until it sends.
  bool Connect(int port, std::string* error);
  // Why a Connect failed.
  enum class ConnectFailure { None, NotAPort, NoSocket, Unreachable, TimedOut };
  // The same, giving up once timeoutMs have passed (0: wait as long as the
  // system does, which for a service whose queue of new connections is full
  // is minutes). *failure (may be null) says why it failed.
  bool Connect(int port, uint32_t timeoutMs, std::string* error, ConnectFailure* failure);
  // Closes the connection and forgets the declared type; harmless when
  // closed.
  void Close();
  bool IsOpen() const;
  // The socket's descriptor, for a caller that waits on many clients
  // itself (then reads with ReadAvailable); -1 when closed.
  intptr_t Handle() const { return socket; }

  // Sends one message as one frame, blocking until it is written. A
  // message with cmdType other than 1, 2 and 6 counts as a keep-alive.
  bool Send(const HubMessage& message);

  // Sends a keep-alive (cmdType 4) of type clientType: the service adopts
  // the type at once, and Poll keeps the client alive from then on. Any
  // type but 0 and 8; 3 makes this client the player.
  bool DeclareType(int32_t clientType);
  int32_t DeclaredType() const { return declaredType; }
  // Sends a keep-alive now with the declared type. False when nothing was
  // declared.
  bool KeepAlive();
  // A video (CMD_VIDEO_PLAY) or game (CMD_GAME_PLAY) request for the player,
  // sent with the declared type. It is not a keep-alive. The echo that
  // comes back means "received", never "delivered".
  bool RequestVideo(const std::string& path, int32_t playFormat);
  bool RequestGame(const std::string& path, int32_t playFormat);
  // Re-centres the orientation for every client (all three angles). Not a
  // keep-alive.
  bool ResetGyro();

  // Waits up to waitMicros for bytes, reads what has arrived and hands each
  // complete frame's message to handlers; then sends a keep-alive when one
  // is due. Answers false when the service closed the connection or it
  // failed (the messages read before were handled).
  bool Poll(uint32_t waitMicros, const HubHandlers& handlers);

  // Waits up to waitMicros for bytes, reads what has arrived and appends
  // the complete frames' messages to out. No keep-alive. False when the
  // service closed the connection or it failed (out still gets what came
  // before).
  bool Receive(uint32_t waitMicros, std::vector<HubMessage>& out);
  // The same without waiting, for a caller that watched Handle() itself.
  bool ReadAvailable(std::vector<HubMessage>& out);
  // The same read as Receive, handing over each complete frame as it
  // arrived (its 6-byte header and its body, untouched) instead of its
  // message: for a caller that keeps the stream itself (vrctl record).
  bool ReceiveFrames(uint32_t waitMicros, std::vector<std::string>& out);

 private:
  bool SendCommand(int32_t cmdType, const std::string& path, int32_t playFormat);
  // Reads what has arrived into pending, after waiting up to waitMicros
  // for it when `poll`. -1: the connection ended or failed; 0: nothing
  // arrived; 1: bytes were added.
  int ReadPending(bool poll, uint32_t waitMicros);
  // Hands each complete frame of pending to `each` and drops it; false at
  // a header that announces more than MAX_RECEIVED_BODY_LENGTH.
  bool TakeFrames(const std::function<void(const char* frame, uint32_t bodyLength)>& each);
  bool Decode(std::vector<HubMessage>& out);

  intptr_t socket = -1;
  std::string pending;
  int32_t declaredType = CLIENT_NONE;
  uint64_t lastKeepAliveMs = 0;
  std::vector<HubMessage> batch;
};

// One frame around message bytes, as both sides write it: u32 bodyLength
// (message + 4), u16 reserved 0, u32 messageLength, the message.
std::string HubFrame(const std::string& message);
// The message bytes of m as Send writes them.
std::string EncodeHubMessage(const HubMessage& m);

// Orientation in degrees from a unit quaternion with the headset's axes
// (right-handed, Y up, X right, Z backwards: the viewer looks along -Z):
// yaw about Y (positive turns left), pitch about X (positive looks up), roll
// about Z (positive tilts the head to the left), composed as
// yaw * pitch * roll.
struct YawPitchRoll {
  double yaw = 0, pitch = 0, roll = 0;
};
YawPitchRoll ToYawPitchRoll(double w, double x, double y, double z);

}  // namespace vrclient
