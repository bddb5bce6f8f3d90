// Client ids: the 32-bit id, of the form 0x7D0100xx, by which a connecting
// program or MIDI client names itself to the driver (a hub connection, a
// device control of the device-manager library). The driver routes MIDI,
// device messages and hardware-parameter notices by it; any other id is
// accepted and treated as an ordinary client.
#pragma once

#include <cstdint>

using KzClientId = std::uint32_t;

inline constexpr KzClientId KZ_CLIENTID_ORBLY = 0x7D010005;    // the maker's modelling application
inline constexpr KzClientId KZ_CLIENTID_TRELLUP = 0x7D010006;  // the updater application
inline constexpr KzClientId KZ_CLIENTID_CONTROL_PANEL = 0x7D010008;  // the Control Panel applet
inline constexpr KzClientId KZ_CLIENTID_TALIQ = 0x7D010009;          // the application-side library
inline constexpr KzClientId KZ_CLIENTID_AUX = 0x7D010027;  // receives device messages of kind 5
