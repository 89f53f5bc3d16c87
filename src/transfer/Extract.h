#pragma once
// Writing a listed CP/M file to the host: everything a click on a listing
// line does after its confirmation.

#include <cstdint>
#include <string>

#include "image/DirTable.h"
#include "transfer/Workspace.h"

namespace transfer {

struct ExtractRequest {
  std::string ImagePath;
  std::int32_t ReservedTracks = 2;
  // The folder the file is written to: the current working directory.
  std::string TargetFolder = ".";
};

// Warned instead of asking to extract when the path field no longer holds
// the image picked last, whose directory the listing shows; nothing is
// written then.
std::string ListingOfAnotherImageMessage(const std::string& pickedImagePath);

// Writes the file whose first extent is in `slot` into the target folder
// under its listed name, gathering its units extent by extent into a
// temporary file and cutting the result to its record total; informs
// "File NAME written.". An empty or out-of-range slot does nothing.
//
// The listed name is used as a bare file name, its disk characters as
// UTF-8: a name holding "/" or "\" (or ":" on a host with drive letters),
// and the names "." and "..", are refused with a FileError before anything
// is written. Bytes that the image does not hold (it is short, or a piece
// lies beyond track 40) and records beyond the gathered units are written
// as zeros. An existing target is replaced only once the new content is
// complete; on any failure it is left as it was, and the temporary file and
// the partly written new file are removed. An existing file that the user
// may not write is refused with the error a failed create gives, before
// anything is made; a replaced file keeps its permission bits, and a
// symbolic link of the name is replaced by the new file, never followed.
void ExtractEntry(std::int32_t slot, const ExtractRequest& request, const image::DirTable& table,
                  const Workspace& work);

}  // namespace transfer
