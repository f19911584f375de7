// The separator of the OS's paths, as a wide string literal that can be
// joined with others at compile time (L"etc" VR_PATH_SEPARATOR): the
// service's fixed relative paths (etc\VRDovra.data, etc\VRConfig.xml) are
// written with it, so that the paths it logs are the OS's own.
//
// Threads: a macro only.
#pragma once

#if defined(_WIN32)
#define VR_PATH_SEPARATOR L"\\"
#else
#define VR_PATH_SEPARATOR L"/"
#endif
