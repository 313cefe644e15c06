// A smartphone in a fresh world with one content class of its own opened on
// it, for the calls no export makes (the item-level restore's folders, the
// read mark of a multimedia message), and an operation buffer over it.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "RuvResultCodes.h"
#include "content/OperationBuffer.h"
#include "e2e/WorldFixture.h"
#include "platform/TimeScale.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/PimStore.h"

template <class Content>
class VorClassPhone : public e2e::World {
 protected:
  static constexpr const char16_t* kSerial = u"VORX-CL1";

  void SetUp() override {
    platform::SetTimeDivisor(20);
    World::SetUp();
    sim::DeviceBuilder builder("VORX-CL1", 0x2000010);
    builder.Connection({0, 4, "USB", "VORX-CL1", 0});
    device_ = builder.Build();
    content_ = new Content();
    ASSERT_EQ(content_->StartNotifications(), ResultOk);
    uint32_t media = 4;
    ASSERT_EQ(content_->Open(kSerial, &media), ResultOk);
    operation_ = new COperationBuffer(content_->GetContentType(), content_);
    operation_->StartListening();
    ASSERT_EQ(operation_->SetDeviceId(kSerial), ResultOk);
    content_->AddOperation(operation_);
  }
  void TearDown() override {
    content_->StopNotifications();
    delete content_;
    World::TearDown();
    platform::SetTimeDivisor(1);
  }

  sim::PimStore Store(uint32_t contentBit) const { return sim::PimStore(*device_, contentBit); }

  std::optional<sim::Device> device_;
  Content* content_ = nullptr;
  COperationBuffer* operation_ = nullptr;  // owned by the content
};
