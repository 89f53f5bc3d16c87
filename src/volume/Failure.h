#pragma once
// Why an image on the host could not be read or changed, as a value: what
// failed and the facts behind it. This layer writes no message; each front
// end words a Failure in its own terms (the command line with its options,
// the mount with what a user of the folder can do).

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cbm/Files.h"
#include "cpm/Check.h"
#include "cpm/Write.h"
#include "image/Format.h"

namespace volume {

struct Failure {
  enum class Kind {
    HostFailed,   // a call of the host failed: Text is the system's message, ErrorNumber its error
    NotADisk,     // no layout takes the image: Text says why
    WrongFormat,  // the layout asked for (Layout) is not the one the image's own marks show
                  // (Marked), or the marks show none of its size (Marked null, Text says why)
    Damaged,      // check finds damage in the image read in Layout: Findings, Slots; on a
                  // CBM DOS disk, CbmFindings
    WouldDamage,  // the change would leave the directory damaged: a fault of ours
    Refused,      // the file system refused the change: Refusal, and Text its reason
  };

  explicit Failure(Kind what, std::string text = {}, int errorNumber = 0)
      : What(what), Text(std::move(text)), ErrorNumber(errorNumber) {}

  Kind What;
  std::string Text;
  int ErrorNumber = 0;
  std::optional<cpm::WriteError::Kind> Refusal;
  const image::DiskFormat* Layout = nullptr;
  const image::DiskFormat* Marked = nullptr;
  std::vector<cpm::Finding> Findings;  // every finding of check, damage or not
  int Slots = 0;                       // the directory entries of the disk checked
  std::vector<cbm::Finding> CbmFindings;  // every finding of cbm::Check, damage or not
  int DamagedSlots = 0;                // how many of them the damage lies in
};

// A value, or the Failure that kept it from being had.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}
  Result(Failure failure) : failure_(std::move(failure)) {}

  explicit operator bool() const { return value_.has_value(); }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  // Only where there is no value.
  const Failure& Why() const { return *failure_; }
  // The value, leaving nothing behind; empty where there is none.
  std::optional<T> Take() { return std::move(value_); }

 private:
  std::optional<T> value_;
  std::optional<Failure> failure_;
};

}  // namespace volume
