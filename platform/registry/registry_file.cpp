// Saving and loading the registry. The file is text, one record per line:
//   KzRegistry 1
//   key "\\REGISTRY\\MACHINE\\SYSTEM"
//   value "ppu" 4 02000000
// Strings are quoted with \\ and \" escaped and characters outside printable
// ASCII written as \uXXXX; a value line is name, type and the data in hex,
// and belongs to the key line above it. Empty lines are skipped; anything
// else refuses the whole file, naming the line.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <istream>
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

// The value of one hex digit, or -1.
int HexDigit(char h) {
    if (h >= '0' && h <= '9') {
        return h - '0';
    }
    if (h >= 'A' && h <= 'F') {
        return h - 'A' + 10;
    }
    if (h >= 'a' && h <= 'f') {
        return h - 'a' + 10;
    }
    return -1;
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
                const int digit = HexDigit(line[pos++]);
                if (digit < 0) {
                    return false;
                }
                value = value << 4 | static_cast<unsigned>(digit);
            }
            out.push_back(static_cast<char16_t>(value));
        } else {
            return false;
        }
    }
    return false;
}

// Exactly two hex digits per byte, nothing else.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>& data) {
    if (text.size() % 2 != 0) {
        return false;
    }
    data.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        data.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return true;
}

// Writes all of `text` to `fd` and flushes it to the disk.
bool WriteAllAndSync(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return ::fsync(fd) == 0;
}

std::string Trimmed(std::string line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
        line.pop_back();
    }
    return line;
}

bool OnlySpacesFrom(const std::string& line, std::size_t pos) {
    return line.find_first_not_of(' ', pos) == std::string::npos;
}

// One value line after "value ": name, type, optional hex data, nothing more.
bool ParseValueLine(const std::string& line, std::u16string* name, KzRegistryValue* value,
                    const char** why) {
    std::size_t pos = 6;
    if (!Unquote(line, pos, *name)) {
        *why = "the value name is not a well-formed quoted string";
        return false;
    }
    std::istringstream rest(line.substr(pos));
    std::string typeText;
    std::string hex;
    std::string extra;
    rest >> typeText >> hex >> extra;
    unsigned long long type = 0;
    const auto [end, ec] =
        std::from_chars(typeText.data(), typeText.data() + typeText.size(), type);
    if (typeText.empty() || ec != std::errc() || end != typeText.data() + typeText.size() ||
        type > 0xFFFFFFFFull) {
        *why = "the value type is not a number from 0 to 4294967295";
        return false;
    }
    if (!extra.empty()) {
        *why = "unexpected text after the value data";
        return false;
    }
    value->type = static_cast<ULONG>(type);
    if (!ParseHex(hex, value->data)) {  // empty data is allowed
        *why = "the value data is not pairs of hex digits";
        return false;
    }
    return true;
}

}  // namespace

std::string KzRegistry::SaveToText() const {
    std::ostringstream out;
    out << kHeader << '\n';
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
    return out.str();
}

bool KzRegistry::SaveToFile(const std::string& file) const {
    const std::string text = SaveToText();
    // A fresh temporary file beside the target, renamed over it once complete:
    // a crash or a full disk never leaves half a file, and no other file that
    // happens to carry a fixed temporary name is touched.
    std::string temporary = file + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        return false;
    }
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0) {
        ::fchmod(fd, old.st_mode & 07777);  // the file keeps its permissions
    }
    const bool written = WriteAllAndSync(fd, text);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), file.c_str()) != 0) {
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

bool KzRegistry::LoadFromFile(const std::string& file, std::string* error) {
    std::ifstream f(file, std::ios::binary);
    if (!f) {
        if (error != nullptr) {
            *error = "cannot open the file";
        }
        return false;
    }
    return LoadFromStream(f, error);
}

bool KzRegistry::LoadFromStream(std::istream& in, std::string* error) {
    std::size_t lineNumber = 0;
    auto refuse = [&](const char* why) {
        if (error != nullptr) {
            *error = "line " + std::to_string(lineNumber) + ": " + why;
        }
        return false;
    };
    std::string line;
    ++lineNumber;
    if (!std::getline(in, line) || Trimmed(line) != kHeader) {
        return refuse("not a registry file (the first line is not \"KzRegistry 1\")");
    }
    // Parse into a fresh tree; replace ours only when the whole file is good.
    KzRegistry loaded;
    loaded.ReplaceKeys({});
    std::u16string currentKey;
    bool haveKey = false;
    while (std::getline(in, line)) {
        ++lineNumber;
        line = Trimmed(line);
        if (line.empty()) {
            continue;
        }
        if (line.rfind("key ", 0) == 0) {
            std::size_t pos = 4;
            if (!Unquote(line, pos, currentKey)) {
                return refuse("the key path is not a well-formed quoted string");
            }
            if (!OnlySpacesFrom(line, pos)) {
                return refuse("unexpected text after the key path");
            }
            loaded.CreateKey(currentKey);
            haveKey = true;
        } else if (line.rfind("value ", 0) == 0) {
            if (!haveKey) {
                return refuse("a value line before any key line");
            }
            std::u16string name;
            KzRegistryValue value;
            const char* why = "";
            if (!ParseValueLine(line, &name, &value, &why)) {
                return refuse(why);
            }
            loaded.SetValue(currentKey, name, std::move(value));
        } else {
            return refuse("neither a key line nor a value line");
        }
    }
    if (in.bad()) {
        return refuse("the file could not be read to its end");
    }
    ReplaceKeys(std::move(loaded.keys_));
    return true;
}
