// Where a test finds the modules built for it: beside its own executable
// (kz_test_module in cmake/KzSharedModule.cmake puts them there).
#pragma once

#include <filesystem>
#include <string>

inline std::string KzTestModulePath(const std::string& fileName) {
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / fileName).string();
}
