// The simulated headset's motion as docs/simulated-headset.md gives it, and
// yaw, pitch and roll of a quaternion as docs/protocol.md tells a client to
// compute them: what the tests hold the headset's samples against.
#pragma once
#include <algorithm>
#include <cmath>

namespace vrtest {

// Degrees, with the headset's conventions: positive yaw turns left,
// positive pitch looks up, positive roll tilts the head to the left.
struct HeadAngles {
  double yaw = 0, pitch = 0, roll = 0;
};

// The pose t seconds after the library was loaded.
inline HeadAngles DocumentedHeadPose(double t) {
  constexpr double kTwoPi = 2 * 3.14159265358979323846;
  return HeadAngles{35.0 * std::sin(kTwoPi * t / 9.0) + 10.0 * std::sin(kTwoPi * t / 3.7),
                    12.0 * std::sin(kTwoPi * t / 6.1 + 0.7), 4.0 * std::sin(kTwoPi * t / 11.3 + 1.9)};
}

// The pitch's period, the shortest of the motion's single waves.
inline constexpr double kDocumentedPitchPeriodSeconds = 6.1;
// The fastest the pitch changes, in degrees a second.
inline constexpr double kDocumentedFastestPitch = 12.0 * 2 * 3.14159265358979323846 / 6.1;

// The angles of the unit quaternion (x, y, z, w) by the document's formulas.
inline HeadAngles AnglesOf(double x, double y, double z, double w) {
  constexpr double kDegrees = 180.0 / 3.14159265358979323846;
  const double r02 = 2 * (x * z + w * y), r22 = 1 - 2 * (x * x + y * y), r12 = 2 * (y * z - w * x),
               r10 = 2 * (x * y + w * z), r11 = 1 - 2 * (x * x + z * z);
  return HeadAngles{std::atan2(r02, r22) * kDegrees, std::asin(std::clamp(-r12, -1.0, 1.0)) * kDegrees,
                    std::atan2(r10, r11) * kDegrees};
}

// The largest of the three angles' differences.
inline double AngleDistance(const HeadAngles& a, const HeadAngles& b) {
  return std::max({std::fabs(a.yaw - b.yaw), std::fabs(a.pitch - b.pitch), std::fabs(a.roll - b.roll)});
}

// How far `seen` is from the documented pose at the closest moment between
// `from` and `to` seconds (searched in steps of 20 µs, in which no angle
// moves by a thousandth of a degree); that moment in *at.
inline double DistanceToMotion(const HeadAngles& seen, double from, double to, double* at = nullptr) {
  constexpr double kStep = 20e-6;
  double best = AngleDistance(seen, DocumentedHeadPose(from)), bestAt = from;
  for (double t = from + kStep; t <= to + kStep / 2; t += kStep) {
    const double d = AngleDistance(seen, DocumentedHeadPose(std::min(t, to)));
    if (d < best) {
      best = d;
      bestAt = std::min(t, to);
    }
  }
  if (at != nullptr) *at = bestAt;
  return best;
}

}  // namespace vrtest
