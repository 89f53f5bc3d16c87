#pragma once
// The JSON morvak-cli writes: one value at a time, put out as it comes by
// RapidJSON's Writer, which escapes the strings, into a buffer kept from
// one line to the next. No document is built.
//
// JSON text is UTF-8, but a host path or a disk label is any bytes: a
// string that is not well-formed UTF-8 is written with U+FFFD in place of
// each ill-formed piece, as a terminal shows such a name.

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace cli {

// `text` where it is well-formed UTF-8; else a copy of it in `scratch` in
// which each maximal ill-formed piece is one U+FFFD: a byte that begins no
// character, or the start of a character cut short (by a byte that cannot
// follow, which then begins the next piece, or by the end of the text), as
// Unicode recommends replacing such bytes.
std::string_view WellFormedUtf8(std::string_view text, std::string& scratch);

class JsonWriter {
 public:
  JsonWriter() : writer_(buffer_) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Starts a new value, letting go of the text written so far (not of its room).
  void Clear();

  void StartObject() { writer_.StartObject(); }
  void EndObject() { writer_.EndObject(); }
  void StartArray() { writer_.StartArray(); }
  void EndArray() { writer_.EndArray(); }
  // An object's key: a name of our own, plain ASCII.
  void Key(std::string_view key);
  void String(std::string_view text);
  void Int(std::int64_t value) { writer_.Int64(value); }
  void Bool(bool value) { writer_.Bool(value); }
  // An object's member: its key, then its value.
  void String(std::string_view key, std::string_view text) {
    Key(key);
    String(text);
  }
  void Int(std::string_view key, std::int64_t value) {
    Key(key);
    Int(value);
  }
  void Bool(std::string_view key, bool value) {
    Key(key);
    Bool(value);
  }

  // The text written since Clear.
  std::string_view Text() const { return {buffer_.GetString(), buffer_.GetSize()}; }

 private:
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_;
  std::string scratch_;
};

}  // namespace cli
