// `kzrun applet --snapshots DIR`: opens the Control Panel applet as the
// Control Panel host does, with one simulated device of a model plugged in
// (GDI+ installed, so pictures show), selects each device and each of its
// pages in turn and writes a PNG picture of the main dialog for each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct KzAppletSnapshotOptions {
    std::string folder;                   // where the pictures go (must exist)
    std::vector<std::uint16_t> products;  // one run per model; empty: every model
    std::string modulePath;               // the applet module (KzDriverControlPanel.cpl)
};

struct KzAppletSnapshotResult {
    std::vector<std::string> written;  // the pictures, in order
    std::vector<std::string> errors;
};

KzAppletSnapshotResult KzRunAppletSnapshots(const KzAppletSnapshotOptions& options);

// The `applet` command's own command line (argv[1] is "applet"); answers the exit status.
int KzAppletCommand(int argc, const char* const* argv, std::FILE* out, std::FILE* err);
