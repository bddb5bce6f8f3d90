// A small JSON writer for the --json summary: objects, arrays, strings
// (escaped), numbers (a number that is not finite is written as null),
// booleans and null, indented by two spaces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class KzJsonWriter {
  public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The key of the next value inside an object.
    void Key(std::string_view key);
    void String(std::string_view text);
    void Number(double value);
    void Integer(std::int64_t value);
    void Bool(bool value);
    void Null();
    // A member of an object: its key, then the value.
    void BeginObject(std::string_view key);
    void BeginArray(std::string_view key);
    void String(std::string_view key, std::string_view text);
    void Number(std::string_view key, double value);
    void Integer(std::string_view key, std::int64_t value);
    void Bool(std::string_view key, bool value);
    // The text written so far (complete once every object and array ended).
    const std::string& Text() const { return out_; }

  private:
    void BeforeValue();
    void NewLine();
    void Open(char bracket);
    void Close(char bracket);

    std::string out_;
    std::vector<bool> first_;  // per open object or array: no member written yet
    bool afterKey_ = false;
};

std::string KzJsonQuote(std::string_view text);
