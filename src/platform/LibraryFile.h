// Our own libraries that a process loads at run time (the headset's sensor
// library, the control channel library, their test stand-ins): the file
// names the OS gives them, and the one way their sources mark an entry point
// for export. Each OS names a library and exports from it in its own way;
// this header is where the sources above the platform layer stop seeing the
// difference.
//
// Threads: constants and a macro only.
#pragma once

#if defined(_WIN32)

namespace platform {
inline constexpr const wchar_t* SENSOR_LIBRARY_FILE = L"VRSensor.dll";
inline constexpr const wchar_t* CHANNEL_LIBRARY_FILE = L"VRInterProcess.dll";
}  // namespace platform

// A DLL exports exactly the functions marked so (nothing else once one is).
#define VR_LIBRARY_EXPORT extern "C" __declspec(dllexport)

#else

namespace platform {
inline constexpr const wchar_t* SENSOR_LIBRARY_FILE = L"libVRSensor.so";
inline constexpr const wchar_t* CHANNEL_LIBRARY_FILE = L"libVRInterProcess.so";
}  // namespace platform

// Built with -fvisibility=hidden: only what is marked so is seen by dlsym.
#define VR_LIBRARY_EXPORT extern "C" __attribute__((visibility("default")))

#endif
