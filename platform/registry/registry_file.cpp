// Saving and loading the registry. The file is text, one record per line:
//   KzRegistry 1
//   key "\\REGISTRY\\MACHINE\\SYSTEM"
//   value "ppu" 4 02000000
// Strings are quoted with \\ and \" escaped and characters outside printable
// ASCII written as \uXXXX; a value line is name, type and the data in hex,
// and belongs to the key line above it.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/registry/registry.h"

namespace {

constexpr const char* kHeader = "KzRegistry 1";

std::string Quote(const std::u16string& text) {
    std::string out = "\"";
    for (char16_t c : text) {
        if (c == u'\\' || c == u'"') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
    }
    out.push_back('"');
    return out;
}

// Reads a quoted string at pos; advances pos past it.
bool Unquote(const std::string& line, std::size_t& pos, std::u16string& out) {
    while (pos < line.size() && line[pos] == ' ') {
        ++pos;
    }
    if (pos >= line.size() || line[pos] != '"') {
        return false;
    }
    ++pos;
    out.clear();
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') {
            return true;
        }
        if (c != '\\') {
            out.push_back(static_cast<unsigned char>(c));
            continue;
        }
        if (pos >= line.size()) {
            return false;
        }
        const char e = line[pos++];
        if (e == '\\' || e == '"') {
            out.push_back(static_cast<char16_t>(e));
        } else if (e == 'u' && pos + 4 <= line.size()) {
            unsigned value = 0;
            for (int i = 0; i < 4; ++i) {
                const char h = line[pos++];
                value <<= 4;
                if (h >= '0' && h <= '9') {
                    value |= static_cast<unsigned>(h - '0');
                } else if (h >= 'A' && h <= 'F') {
                    value |= static_cast<unsigned>(h - 'A' + 10);
                } else if (h >= 'a' && h <= 'f') {
                    value |= static_cast<unsigned>(h - 'a' + 10);
                } else {
                    return false;
                }
            }
            out.push_back(static_cast<char16_t>(value));
        } else {
            return false;
        }
    }
    return false;
}

bool ParseHex(const std::string& text, std::vector<std::uint8_t>& data) {
    if (text.size() % 2 != 0) {
        return false;
    }
    data.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        unsigned byte = 0;
        if (std::sscanf(text.c_str() + i, "%2x", &byte) != 1) {
            return false;
        }
        data.push_back(static_cast<std::uint8_t>(byte));
    }
    return true;
}

}  // namespace

bool KzRegistry::SaveToFile(const std::string& file) const {
    std::ostringstream out;
    out << kHeader << '\n';
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const auto& [path, key] : keys_) {
            out << "key " << Quote(key.name) << '\n';
            for (const auto& [upper, entry] : key.values) {
                out << "value " << Quote(entry.first) << ' ' << entry.second.type << ' ';
                for (std::uint8_t b : entry.second.data) {
                    char buf[3];
                    std::snprintf(buf, sizeof buf, "%02x", b);
                    out << buf;
                }
                out << '\n';
            }
        }
    }
    // Write beside the target and rename, so a crash never leaves half a file.
    const std::string temporary = file + ".tmp";
    {
        std::ofstream f(temporary, std::ios::trunc);
        if (!f) {
            return false;
        }
        f << out.str();
        if (!f.flush()) {
            return false;
        }
    }
    return std::rename(temporary.c_str(), file.c_str()) == 0;
}

bool KzRegistry::LoadFromFile(const std::string& file) {
    std::ifstream f(file);
    if (!f) {
        return false;
    }
    std::string line;
    if (!std::getline(f, line) || line != kHeader) {
        return false;
    }
    // Parse into a fresh tree; replace ours only when the whole file is good.
    KzRegistry loaded;
    loaded.keys_.clear();
    std::u16string currentKey;
    bool haveKey = false;
    while (std::getline(f, line)) {
        if (line.empty()) {
            continue;
        }
        std::size_t pos = 0;
        if (line.rfind("key ", 0) == 0) {
            pos = 4;
            if (!Unquote(line, pos, currentKey)) {
                return false;
            }
            loaded.CreateKey(currentKey);
            haveKey = true;
        } else if (line.rfind("value ", 0) == 0 && haveKey) {
            pos = 6;
            std::u16string name;
            if (!Unquote(line, pos, name)) {
                return false;
            }
            std::istringstream rest(line.substr(pos));
            unsigned long type = 0;
            std::string hex;
            if (!(rest >> type)) {
                return false;
            }
            rest >> hex;  // empty data is allowed
            KzRegistryValue value;
            value.type = static_cast<ULONG>(type);
            if (!ParseHex(hex, value.data)) {
                return false;
            }
            loaded.SetValue(currentKey, name, std::move(value));
        } else {
            return false;
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    keys_ = std::move(loaded.keys_);
    return true;
}
