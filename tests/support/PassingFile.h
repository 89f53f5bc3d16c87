#pragma once
// An open host file of either kind (platform::File, platform::PendingFile)
// that passes every call of a file on to another: the base of the test
// and fuzz hosts that watch some calls or change them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/HostFile.h"

namespace testing_support {

template <typename Interface = platform::File>
class PassingFile : public Interface {
 public:
  explicit PassingFile(std::unique_ptr<Interface> inner) : inner_(std::move(inner)) {}

  std::size_t Read(void* buffer, std::size_t count) override { return inner_->Read(buffer, count); }
  std::size_t ReadAt(std::int64_t position, void* buffer, std::size_t count) override {
    return inner_->ReadAt(position, buffer, count);
  }
  void Write(const void* buffer, std::size_t count) override { inner_->Write(buffer, count); }
  void Seek(std::int64_t position) override { inner_->Seek(position); }
  std::int64_t Size() override { return inner_->Size(); }
  platform::FileIdentity Identity() override { return inner_->Identity(); }
  void Sync() override { inner_->Sync(); }
  void Close() override { inner_->Close(); }

 protected:
  std::unique_ptr<Interface> inner_;
};

}  // namespace testing_support
