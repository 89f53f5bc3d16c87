#pragma once

#include <array>
#include <cstdint>

namespace transfer {

// The one 1024-byte buffer through which extraction and adding move every
// piece of data; no command relies on what it held before.
using TransferBufferType = std::array<std::uint8_t, 1024>;

}  // namespace transfer
