/*
 * Translates between the flat VrIpcCmd and the protobuf message VRIPC.VRIpcCmd. The two functions
 * mirror each other, one nesting the gesture and rotation values into submessages and the other
 * flattening them again, so a field added to one belongs in the other too. Neither keeps state
 * between calls.
 */
#include "ipc/IpcCmdConvert.h"

#include "VRIPC.pb.h"

// Sets fields a command does not use as well, so a default record still carries gestureValue -1
// and the identity rotation.
std::string SerializeIpcCmd(const VrIpcCmd& cmd) {
  VRIPC::VRIpcCmd msg;
  msg.set_clienttype(cmd.clientType);
  msg.set_cmdtype(cmd.cmdType);
  msg.set_playformat(cmd.playFormat);
  msg.set_param1(cmd.param1);
  msg.set_param2(cmd.param2);
  msg.set_param3(cmd.param3);
  msg.set_helmetevent(cmd.helmetEvent);
  msg.set_playpath(cmd.playPath);
  VRIPC::VRTGuestureData* gesture = msg.mutable_gesture();
  gesture->set_code(cmd.gestureCode);
  gesture->set_value(cmd.gestureValue);
  gesture->mutable_vec2()->set_x(cmd.gestureVec2.x);
  gesture->mutable_vec2()->set_y(cmd.gestureVec2.y);
  gesture->mutable_vec3()->set_x(cmd.gestureVec3.x);
  gesture->mutable_vec3()->set_y(cmd.gestureVec3.y);
  gesture->mutable_vec3()->set_z(cmd.gestureVec3.z);
  VRIPC::VRTQuat* rotation = msg.mutable_rotation();
  rotation->set_x(cmd.rotation.x);
  rotation->set_y(cmd.rotation.y);
  rotation->set_z(cmd.rotation.z);
  rotation->set_w(cmd.rotation.w);
  return msg.SerializeAsString();
}

bool ParseIpcCmd(const std::string& body, VrIpcCmd& cmd) {
  VRIPC::VRIpcCmd msg;
  // The partial parse plus the required-field check decides the same as
  // ParseFromString, without the library printing an error line for every
  // incomplete message a client sends.
  if (!msg.ParsePartialFromString(body) || !msg.IsInitialized()) return false;
  // Writing starts only after both checks pass, so a rejected body leaves cmd unchanged.
  cmd.clientType = msg.clienttype();
  cmd.cmdType = msg.cmdtype();
  cmd.playFormat = msg.playformat();
  cmd.param1 = msg.param1();
  cmd.param2 = msg.param2();
  cmd.param3 = msg.param3();
  cmd.playPath = msg.playpath();
  // An absent submessage reads as protobuf's default instance, so no presence test is needed; its
  // values then come from the schema, not from VrIpcCmd's initialisers.
  const VRIPC::VRTGuestureData& gesture = msg.gesture();
  cmd.gestureCode = gesture.code();
  cmd.gestureValue = gesture.value();
  cmd.gestureVec2 = utl::TVec2(gesture.vec2().x(), gesture.vec2().y());
  cmd.gestureVec3 = utl::TVec3(gesture.vec3().x(), gesture.vec3().y(), gesture.vec3().z());
  const VRIPC::VRTQuat& rotation = msg.rotation();
  cmd.rotation = utl::TQuat(rotation.x(), rotation.y(), rotation.z(), rotation.w());
  return true;
}
