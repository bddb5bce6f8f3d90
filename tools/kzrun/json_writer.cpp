/*
 * Builds indented JSON text in out_, two spaces per level. first_ holds one flag per open
 * container, true until its first member is written, which decides the comma. afterKey_ keeps the
 * value that follows a key on the key's line, and each keyed call is Key followed by the plain
 * call. For example, BeginObject, Integer("a", 1), EndObject gives {, a new line, two spaces, "a":
 * 1, a new line, } and a final new line.
 */
#include "tools/kzrun/json_writer.h"

#include <cmath>
#include <cstdio>

std::string KzJsonQuote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

void KzJsonWriter::NewLine() {
    out_ += '\n';
    out_.append(2 * first_.size(), ' ');
}

void KzJsonWriter::BeforeValue() {
    // A value right after its key was already placed by Key, so it gets no comma and no new line.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) {
            out_ += ',';
        }
        first_.back() = false;
        NewLine();
    }
}

void KzJsonWriter::Open(char bracket) {
    BeforeValue();
    out_ += bracket;
    first_.push_back(true);
}

void KzJsonWriter::Close(char bracket) {
    // A container with no members closes right after its bracket, as {} or [].
    const bool empty = first_.back();
    first_.pop_back();
    if (!empty) {
        NewLine();
    }
    out_ += bracket;
    if (first_.empty()) {
        // Only the outermost container ends with a new line.
        out_ += '\n';
    }
}

void KzJsonWriter::BeginObject() {
    Open('{');
}

void KzJsonWriter::EndObject() {
    Close('}');
}

void KzJsonWriter::BeginArray() {
    Open('[');
}

void KzJsonWriter::EndArray() {
    Close(']');
}

void KzJsonWriter::BeginObject(std::string_view key) {
    Key(key);
    BeginObject();
}

void KzJsonWriter::BeginArray(std::string_view key) {
    Key(key);
    BeginArray();
}

void KzJsonWriter::String(std::string_view key, std::string_view text) {
    Key(key);
    String(text);
}

void KzJsonWriter::Number(std::string_view key, double value) {
    Key(key);
    Number(value);
}

void KzJsonWriter::Integer(std::string_view key, std::int64_t value) {
    Key(key);
    Integer(value);
}

void KzJsonWriter::Bool(std::string_view key, bool value) {
    Key(key);
    Bool(value);
}

void KzJsonWriter::Key(std::string_view key) {
    BeforeValue();
    out_ += KzJsonQuote(key) + ": ";
    afterKey_ = true;
}

void KzJsonWriter::String(std::string_view text) {
    BeforeValue();
    out_ += KzJsonQuote(text);
}

void KzJsonWriter::Number(double value) {
    BeforeValue();
    // JSON has no NaN or infinity, so they are written as null; finite values keep ten significant
    // digits.
    if (!std::isfinite(value)) {
        out_ += "null";
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    out_ += text;
}

void KzJsonWriter::Integer(std::int64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
}

void KzJsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
}

void KzJsonWriter::Null() {
    BeforeValue();
    out_ += "null";
}
