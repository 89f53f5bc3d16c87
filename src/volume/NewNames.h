#pragma once
// The one rule for the name a new file is given, whoever gives it: put,
// ren, copy and a file made in a mount.

#include <optional>
#include <string>
#include <string_view>

namespace volume {

// Why `name` ("NAME.TYP", any case) cannot be given to a new file: what
// CP/M refuses in a name, or a folder separator of a host ("/" or "\"),
// which CP/M takes but which would keep `get` from ever writing the file
// back out and a mount from showing it. Nothing for a name that can be
// given.
std::optional<std::string> NewNameProblem(std::string_view name);

}  // namespace volume
