#pragma once
// Writing a listed CP/M file to the host: everything a click on a listing
// line does after its confirmation.

#include <cstdint>
#include <string>

#include "c64reader/DirTable.h"
#include "c64reader/ListedImage.h"
#include "transfer/Workspace.h"

namespace transfer {

struct ExtractRequest {
  std::string ImagePath;
  std::int32_t ReservedTracks = 2;
  // The folder the file is written to: the current working directory.
  std::string TargetFolder = ".";
  // The image as the reader found it when it read the table; the window
  // always gives it. Without it the table is taken as the image's directory
  // unchecked.
  const c64reader::ListedImage* Listed = nullptr;
};

// Warned instead of asking to extract when the path field no longer holds
// the image picked last, whose directory the listing shows; nothing is
// written then.
std::string ListingOfAnotherImageMessage(const std::string& pickedImagePath);

// Warned instead of extracting when the image at the picked path is no
// longer the one listed (ExtractRequest::Listed); nothing is written then.
std::string ImageChangedSinceListedMessage(const std::string& pickedImagePath);

// Writes the file whose first extent is in `slot` into the target folder
// under its listed name, gathering its units extent by extent into a
// temporary file and cutting the result to its record total; informs
// "File NAME written.". An empty or out-of-range slot does nothing.
//
// With the listed image given, the image is opened and checked first, and
// every unit is read through the handle that was checked: when it is no
// longer the listed image, the command warns and writes nothing.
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
void ExtractEntry(std::int32_t slot, const ExtractRequest& request, const c64reader::DirTable& table,
                  const Workspace& work);

}  // namespace transfer
