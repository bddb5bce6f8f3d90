// Where the runner finds the modules it loads, as this build tree made them: the application
// library's module, the folder of the ASIO driver modules and the Control Panel applet's module
// (each empty when the build has none). They are defined in one small source that CMake writes
// into the build tree (tools/CMakeLists.txt), not passed to every source of the runner as macros:
// so only that source holds the tree's folder, and the rest compiles the same in every clone,
// which lets the compiler cache serve a clone in another folder.
#pragma once

extern const char* const kKzTaliqModulePath;
extern const char* const kKzAsioDriverDir;
extern const char* const kKzAppletModulePath;
