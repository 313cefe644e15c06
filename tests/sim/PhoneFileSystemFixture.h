// A small phone: a phone memory with a few folders and files, and a card.
#pragma once

#include "SimFixture.h"
#include "include/RuvResultCodes.h"
#include "sim/phone/Faults.h"

namespace simtest {

// 2009-02-14 00:35:41 UTC with a high word that differs from the low word.
// Whole seconds, as phones keep their times.
inline constexpr uint64_t kPhotoTime = 0x01C98E3C29F6EC80ull;

class SmallPhone : public SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    device_ = sim::DeviceBuilder("SMALL-1", 0x2000010)
                  .Memory("DEV", 'C', 1 << 20)
                  .Memory("MMC", 'E', 4 << 20)
                  .Folder("C:\\Empty")
                  .Folder("C:\\Special", 0x210)
                  .File("C:\\Data\\a.txt", "hello")
                  .File("C:\\Data\\Images\\b.jpg", "jpeg-bytes", 0x400, {}, kPhotoTime)
                  .File("C:\\Data\\Images\\c.png", "png")
                  .File("E:\\Music\\tone.mp3", "mp3-bytes", 0x700, "audio/x-tone")
                  .Build();
    session_ = Open("SMALL-1");
    ASSERT_NE(session_, nullptr);
  }
  void TearDown() override {
    OstrumCloseFS(session_);
    SimFixture::TearDown();
  }

  sim::FaultControl Faults() const { return sim::FaultControl(device_); }

  sim::Device device_{""};
  HANDLE session_ = nullptr;
};

}  // namespace simtest
