#pragma once
// The experimental "Add file": checks a host file against the directory read
// last, reports where its first unit would go and, when writing is switched
// on, writes that first unit into the image. Everything after the dialog.

#include <cstdint>
#include <string>

#include "image/DirTable.h"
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
};

// Warned, with "Write to image" ticked, when the path field no longer holds
// the image whose directory the table holds (a path typed by hand). The
// command then reports its checks but makes no copy and writes nothing.
inline constexpr const char* kNotThePickedImageMessage =
    "The path field does not hold the image picked last, whose directory these checks used: "
    "nothing will be written to the image.\r\nPick the image with \"Pick D64 file\" to write to it.";

// Everything "Add file" does after its dialog: the name and size checks, the
// units needed, the first free unit and its place, and with writing on (and
// the picked image still in the path field) the padded temporary copy and the
// write of its first 1024 bytes into that unit. A failing file operation
// throws platform::FileError; every file opened here is closed on every path,
// and a temporary copy is removed unless its name has been shown.
void AddFile(const AddFileRequest& request, const image::DirTable& table, const Workspace& work);

}  // namespace transfer
