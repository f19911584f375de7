// Conversion between the command record and the serialised VRIPC.VRIpcCmd
// message that forms every frame body on a client connection. Reentrant.
#pragma once
#include <string>

#include "hubrecord/VrIpcCmd.h"

// Serialises every field (numbers, path, gesture with both vectors,
// rotation, helmet event): a body is never shorter than 82 bytes.
std::string SerializeIpcCmd(const VrIpcCmd& cmd);

// Fills cmd from a frame body. False (cmd untouched) when the body is not a
// valid VRIPC.VRIpcCmd. helmetEvent is never decoded; absent gesture or
// rotation read as all-zero.
bool ParseIpcCmd(const std::string& body, VrIpcCmd& cmd);
