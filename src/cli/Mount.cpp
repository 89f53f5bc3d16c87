// mount: shows an image as a folder of the host until it is unmounted.
//
// The image is read once here to see that a layout takes it and whether
// check finds damage: a damaged image is mounted read-only, with check's
// lines, unless --force-damaged. An image to be changed must be one this
// user may open for writing and lock. The mount point must be an empty
// folder that is no mount point yet, and the system must have FUSE. Then
// the mount goes into the background (or stays in front with
// --foreground, where Ctrl-C ends it) until `fusermount3 -u MOUNTPOINT`.
// Every change through the mount is made as `put` makes its changes
// (volume/MountTree.h says which and when).
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "cli/Change.h"
#include "volume/ImageChange.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/MountFuse.h"
#include "cli/MountLog.h"
#include "cli/MountPoint.h"
#include "volume/ImageChange.h"
#include "volume/MountTree.h"

namespace cli {

namespace {

struct MountCommand {
  std::string Image;
  std::string MountPoint;
  bool ReadOnly = false;
  bool Foreground = false;
  bool ForceDamaged = false;
  bool LowerCase = false;
};

// Whether the image can be changed: this user may open it for writing and
// lock it, as every change will.
bool CanChange(Context& context, const MountCommand& command, const std::string& image) {
  const std::optional<volume::Failure> refused = volume::ChangeRefusedByHost(context.Files, image);
  if (refused) Report(context, command.Image, refused->Text + " (--read-only mounts it all the same)");
  return !refused;
}

int RunMount(Context& context, const MountCommand& command) {
  // The mount runs in the root folder; the image is named from anywhere.
  const std::string image = std::filesystem::absolute(command.Image).lexically_normal().string();
  const std::optional<cpm::Disk> disk = LoadDisk(context, command.Image);
  if (!disk) return kExitFailed;
  bool readOnly = command.ReadOnly;
  if (const auto problem = ForcedFormatProblem(context, disk->Bytes()); problem && !readOnly) {
    Report(context, command.Image, "mounted read-only: " + *problem);
    readOnly = true;
  }
  if (!readOnly && !command.ForceDamaged &&
      ReportDamage(context, command.Image, *disk, "mounted read-only", "--force-damaged mounts it for changes")) {
    readOnly = true;
  }
  if (!readOnly && !CanChange(context, command, image)) return kExitFailed;
  // Known now, and said while the mount still has a terminal.
  if (!readOnly) {
    if (const std::optional<volume::Failure> why = volume::WhyNoChangeSaves(context.Files, image)) {
      Report(context, command.Image, "mounted read-only: " + why->Text);
      readOnly = true;
    }
  }
  if (const auto problem = MountPointProblem(command.MountPoint)) {
    Report(context, command.MountPoint, *problem);
    return kExitFailed;
  }
  if (const auto problem = FuseProblem()) {
    Report(context, command.MountPoint, *problem);
    return kExitFailed;
  }

  // The mount's own messages, which go to the system log once it is in
  // the background.
  std::ostream messages(context.Err.rdbuf());
  Context mountContext{context.Files, context.Out, messages, context.OutError, context.Format};
  volume::MountTree mounted(mountContext.Files, image,
                            {readOnly, command.ForceDamaged, ::getuid(), ::getgid(), mountContext.Format, command.LowerCase},
                            MountLog(mountContext, image));
  // The system records a mount under the folder's real path, and only
  // that one unmounts it.
  const std::string real = AbsoluteFolder(command.MountPoint);
  std::string given = std::filesystem::absolute(command.MountPoint).lexically_normal().string();
  if (given.size() > 1 && given.back() == '/') given.pop_back();
  if (real != given) {
    Report(context, command.MountPoint, "mounted on " + real + ", its real path: fusermount3 -u " + real + " unmounts it");
  }
  return ServeMount(mountContext, mounted, {real, image, readOnly, command.Foreground});
}

}  // namespace

Runner DefineMount(CLI::App& command) {
  auto options = std::make_shared<MountCommand>();
  command.add_option("IMAGE", options->Image, "The " + ImageKindsText() + " image")->required();
  command
      .add_option("MOUNTPOINT", options->MountPoint,
                  "An empty folder; user 0's files appear in it, user N's in its folder N")
      ->required();
  command.add_flag("--read-only", options->ReadOnly, "Change nothing: every change fails with EROFS");
  command.add_flag("--foreground", options->Foreground,
                   "Stay in front (messages to standard error) until unmounted or Ctrl-C");
  command.add_flag("--lower-case", options->LowerCase,
                   "Show names in lower case, as get --lower-case writes them (any case finds a file)");
  AddForceDamaged(command, options->ForceDamaged);
  return [options](Context& context) { return RunMount(context, *options); };
}

}  // namespace cli
