// vrctl sensor on | off, for other commands that offer the same switch.
#pragma once

struct VrctlContext;

// Sends "sensor on" or "sensor off" on the context's control channel; the
// exit status of `vrctl sensor on|off`, with its line on out or err.
int SendSensor(VrctlContext& context, bool on);
