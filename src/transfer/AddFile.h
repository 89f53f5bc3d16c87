#pragma once
// The experimental "Add file": checks a host file against the directory read
// last, reports where its first unit would go and, when writing is switched
// on, writes that first unit into the image. Everything after the dialog.

#include <cstdint>
#include <string>

#include "c64reader/DirTable.h"
#include "c64reader/ListedImage.h"
#include "transfer/Workspace.h"

namespace transfer {

struct AddFileRequest {
  // The full path chosen in the dialog.
  std::string ChosenPath;
  // The image path field as it stands now ("none" before a pick).
  std::string ImagePath;
  // The path the last successful directory read used; empty before one.
  std::string PickedImagePath;
  std::int32_t ReservedTracks = 2;
  bool WriteToImage = false;
  // The folder the bare name is opened in: the current working directory.
  std::string SourceFolder = ".";
  // The picked image as the reader found it when it read the table; the
  // window always gives it. With it, the write takes the image lock and is
  // made only while the image is still the one listed, and afterwards the
  // listed file state is brought up to date: the write changed the image
  // outside its directory, which the listing still shows rightly. Without
  // it the image is written unlocked and unchecked.
  c64reader::ListedImage* Listed = nullptr;
};

// Warned, with "Write to image" ticked, when the path field no longer holds
// the image whose directory the table holds (a path typed by hand). The
// command then reports its checks but makes no copy and writes nothing.
inline constexpr const char* kNotThePickedImageMessage =
    "The path field does not hold the image picked last, whose directory these checks used: "
    "nothing will be written to the image.\r\nPick the image with \"Pick D64 file\" to write to it.";

// Warned, with "Write to image" ticked, when the picked image is no longer
// the one listed (AddFileRequest::Listed): before the padded copy is made,
// which the command then leaves out with all that follows, or under the
// image lock just before the write. Nothing is written to the image then.
std::string ImageChangedBeforeWriteMessage(const std::string& pickedImagePath);

// Everything "Add file" does after its dialog: the name and size checks, the
// units needed, the first free unit and its place, and with writing on (and
// the picked image still in the path field, and still the one listed) the
// padded temporary copy and the write of its first 1024 bytes into that
// unit. A failing file operation throws platform::FileError; every file
// opened here is closed on every path, and a temporary copy is removed
// unless its name has been shown.
void AddFile(const AddFileRequest& request, const c64reader::DirTable& table, const Workspace& work);

}  // namespace transfer
