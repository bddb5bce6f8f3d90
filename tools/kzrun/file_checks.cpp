#include "tools/kzrun/file_checks.h"

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

bool KzCheckOutputPath(const std::string& path, std::string* error) {
    const fs::path file(path);
    if (path.empty() || !file.has_filename()) {
        *error = "'" + path + "' names no file";
        return false;
    }
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
        *error = path + " is a folder";
        return false;
    }
    const fs::path parent = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    fs::create_directories(parent, ec);
    if (!fs::is_directory(parent, ec)) {
        *error = "cannot make the folder " + parent.string() + " for " + path;
        return false;
    }
    const bool exists = fs::exists(file, ec);
    if (exists ? ::access(path.c_str(), W_OK) != 0 : ::access(parent.c_str(), W_OK | X_OK) != 0) {
        *error = "cannot write " + path + ": permission denied";
        return false;
    }
    return true;
}

bool KzSameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) {
        return true;
    }
    std::error_code ea;
    std::error_code eb;
    const fs::path ca = fs::weakly_canonical(a, ea);
    const fs::path cb = fs::weakly_canonical(b, eb);
    return !ea && !eb && ca == cb;
}
