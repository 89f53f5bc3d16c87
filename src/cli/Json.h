#pragma once
// The JSON morvak-cli writes: one value at a time, put out as it comes by
// RapidJSON's Writer, which escapes the strings, into a buffer kept from
// one line to the next. No document is built.
//
// JSON text is UTF-8, but a host path or a disk label is any bytes: a
// string that is not well-formed UTF-8 is written with U+FFFD in place of
// each ill-formed piece, as a terminal shows such a name.

#include <rapidjson/writer.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace cli {

// RapidJSON's output stream over a buffer that grows and is kept. Its
// bytes are char8_t, which unlike char cannot stand for the writer's own
// members: so the compiler keeps the place being written in a register
// through the writer's loop over a string, where with a buffer of char it
// stores and reloads it after every byte (a listing of 10,000 images on
// one processor takes about a tenth less time).
class JsonText {
 public:
  using Ch = char;

  void Put(char c) {
    Reserve(1);
    PutUnsafe(c);
  }
  void PutUnsafe(char c) { *end_++ = static_cast<char8_t>(c); }
  // Room for `count` more bytes.
  void Reserve(std::size_t count) {
    if (static_cast<std::size_t>(limit_ - end_) < count) Grow(count);
  }
  void Flush() {}
  void Clear() { end_ = bytes_.get(); }
  std::string_view Text() const {
    return {reinterpret_cast<const char*>(bytes_.get()), static_cast<std::size_t>(end_ - bytes_.get())};
  }

 private:
  void Grow(std::size_t count);

  std::unique_ptr<char8_t[]> bytes_;
  char8_t* end_ = nullptr;
  char8_t* limit_ = nullptr;
};

}  // namespace cli

// How RapidJSON's writer reserves room and puts a byte without a check,
// for this stream as for its own string buffer.
namespace rapidjson {
template <>
inline void PutReserve(cli::JsonText& text, std::size_t count) {
  text.Reserve(count);
}
template <>
inline void PutUnsafe(cli::JsonText& text, char c) {
  text.PutUnsafe(c);
}
}  // namespace rapidjson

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
  std::string_view Text() const { return buffer_.Text(); }

 private:
  JsonText buffer_;
  rapidjson::Writer<JsonText> writer_;
  std::string scratch_;
};

}  // namespace cli
