#pragma once
// Which names the host takes as plain file names.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Why the host would not take `name` as the name of a file inside a
// folder: it holds "/" or "\" (a folder separator here or on other hosts)
// or a NUL, or it is empty, "." or "..". Nothing for a plain file name.
std::optional<std::string> PlainFileNameProblem(std::string_view name);

}  // namespace platform
