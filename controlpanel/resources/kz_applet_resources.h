// The applet's resources: its dialog templates, strings, icon and pictures,
// as the module exports them (KzModuleResourceTable).
#pragma once

#include <span>

#include "platform/user/resources.h"

const KzModuleResources* KzAppletResources();
// The "PNG" pictures (kz_applet_pictures.cpp, made by make_pictures.py).
std::span<const KzBinaryResource> KzAppletPictures();

inline constexpr int KZ_ICON_APPLET = 107;
// The MIDI Control Settings dialog's Del and Save buttons.
inline constexpr int KZ_ICON_DELETE = 109;
inline constexpr int KZ_ICON_SAVE = 110;
inline constexpr UINT KZ_STRING_APPLET_NAME = 101;
inline constexpr UINT KZ_STRING_APPLET_INFO = 102;
