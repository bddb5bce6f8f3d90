// The lookup of the audio driver's Kernel Streaming filter: the path of the
// filter's "global" interface for the device whose installed device
// description (or service name) equals a text, for the transports that send
// the driver's private property requests.
#pragma once

inline constexpr unsigned KZ_FILTER_PATH_ROOM = 256;

// The device-interface path of the filter of the device whose SetupAPI
// device description equals the text (without regard to case): the render
// interface's path with its final "wave" turned into "global". False when no
// device matches or the path does not fit in the 256-character room.
bool FindFilterPathByDescription(const char* deviceDescription, char path[KZ_FILTER_PATH_ROOM]);
// The same by the device's service name, the render interface's path as it is.
bool FindFilterPathByService(const char* serviceName, char path[KZ_FILTER_PATH_ROOM]);
