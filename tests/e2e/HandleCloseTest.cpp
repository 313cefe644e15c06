// Closes and opens of every family racing each other on a caller's threads:
// several threads closing one handle, an open racing the family's terminate,
// a close on another thread than a delivery in progress, and the last
// uninitialisation right after a close made from inside a delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "RuvAPI64.h"
#include "core/TestEvent.h"
#include "e2e/PimPhone.h"
#include "e2e/SmsCallers.h"
#include "e2e/WorldFixture.h"
#include "outside/Pellam.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/SmsStore.h"

namespace e2e {
namespace {

constexpr uint32_t kFeaturePhone = 0x1000001;
constexpr const char16_t* kSerial = u"QEL-CLOSE";
constexpr uint32_t kInbox = 1;

// A connection or a PIM handle of the content: their opens take the same
// arguments.
void* OpenOfContent(uint32_t (*open)(const char16_t*, uint32_t*, uint32_t, void**), uint32_t contentType) {
  uint32_t media = 1;
  void* handle = nullptr;
  EXPECT_EQ(open(kSerial, &media, contentType, &handle), ResultOk);
  return handle;
}
void* OpenContent(uint32_t contentType) { return OpenOfContent(&RuvOpenCA, contentType); }
void* OpenPim(uint32_t contentType) { return OpenOfContent(&RuvOpenPIM, contentType); }

void* OpenSession() {
  uint32_t media = 1;
  void* session = nullptr;
  EXPECT_EQ(RuvOpenIE(kSerial, &media, u"tests", &session, nullptr), ResultOk);
  return session;
}

void* OpenBackup() {
  uint32_t media = 1;
  void* handle = nullptr;
  EXPECT_EQ(RuvOpenDE(kSerial, &media, nullptr, &handle), ResultOk);
  return handle;
}

void* OpenFolderSync() {
  void* handle = nullptr;
  EXPECT_EQ(RuvOpenFolderSync(10, &handle), ResultOk);
  return handle;
}

void* BeginOperation() {
  void* operation = nullptr;
  EXPECT_EQ(CABeginOperation(OpenContent(ContentCalendar), 0, &operation), ResultOk);
  return operation;
}

void* BeginContentFind() {
  PELLAM_FIND_OPTIONS pellam{};
  pellam.size = sizeof(pellam);
  CA_FIND_OPTIONS options{};
  std::memcpy(&options, &pellam, sizeof(options));
  void* find = nullptr;
  EXPECT_EQ(CAFindBegin(OpenContent(ContentContacts), nullptr, &options, &find), ResultOk);
  return find;
}

void* BeginFileFind() {
  const IE_OPTIONS options{};
  void* find = nullptr;
  EXPECT_EQ(IEFindFileBegin(OpenSession(), u"\\\\C:\\Pictures\\", &options, &find), ResultOk);
  return find;
}

// Each thread ends the find through a variable of its own, as separate
// callers would.
uint32_t EndFileFind(void* find) { return IEFindFileEnd(&find); }

// A phone that every family opens on, and the use counts of the families
// that have them; the terminates close what the cases leave open.
class EveryFamily : public World {
 protected:
  void SetUp() override {
    // The pauses of the terminates, shortened.
    ::setenv("RUVAPI_TIME_DIVISOR", "20", 1);
    World::SetUp();
    device_.emplace(sim::DeviceBuilder("QEL-CLOSE", kFeaturePhone)
                        .Capability("Zintra_MSGServer", "0")
                        .File("C:\\Pictures\\a.jpg", "picture a")
                        .Build());
    ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
    ASSERT_EQ(CAAPI_Initialize(30), 1u);
    ASSERT_EQ(IEAPI_Initialize(30), 1u);
  }
  void TearDown() override {
    EXPECT_EQ(CAAPI_Terminate(), 0u);
    EXPECT_EQ(IEAPI_Terminate(), 0u);
    if (initialized_) {
      EXPECT_EQ(RuvUnInitialize(0), ResultOk);
    }
    World::TearDown();
  }

  std::optional<sim::Device> device_;
  bool initialized_ = true;
};

struct CloseCase {
  const char* name;
  void* (*make)();
  uint32_t (*close)(void*);
};

const CloseCase kEveryClose[] = {
    {"RuvCloseCA", [] { return OpenContent(ContentCalendar); }, &RuvCloseCA},
    {"CAEndOperation", &BeginOperation, &CAEndOperation},
    {"CAFindEnd", &BeginContentFind, &CAFindEnd},
    {"RuvClosePIM", [] { return OpenPim(ContentCalendar); }, &RuvClosePIM},
    {"RuvCloseDE", &OpenBackup, &RuvCloseDE},
    {"RuvCloseIE", &OpenSession, &RuvCloseIE},
    {"IEFindFileEnd", &BeginFileFind, &EndFileFind},
    {"RuvCloseFolderSync", &OpenFolderSync, &RuvCloseFolderSync},
};

// The answers of `threads` closes of `handle` started together.
std::vector<uint32_t> CloseTogether(void* handle, uint32_t (*close)(void*), size_t threads) {
  std::vector<uint32_t> answers(threads, ErrorUnexpected);
  std::atomic<size_t> ready{0};
  std::vector<std::thread> closers;
  for (size_t i = 0; i < threads; ++i) {
    closers.emplace_back([&, i] {
      ready.fetch_add(1);
      while (ready.load() < threads) std::this_thread::yield();
      answers[i] = close(handle);
    });
  }
  for (std::thread& closer : closers) closer.join();
  return answers;
}

TEST_F(EveryFamily, OfSixteenClosesOfOneHandleExactlyOneAnswersZero) {
  constexpr size_t kThreads = 16;
  constexpr int kRounds = 3;
  for (const CloseCase& each : kEveryClose) {
    SCOPED_TRACE(each.name);
    for (int round = 0; round < kRounds; ++round) {
      void* handle = each.make();
      ASSERT_NE(handle, nullptr);
      const std::vector<uint32_t> answers = CloseTogether(handle, each.close, kThreads);
      EXPECT_EQ(std::count(answers.begin(), answers.end(), ResultOk), 1);
      EXPECT_EQ(std::count(answers.begin(), answers.end(), ErrorBadHandle), static_cast<long>(kThreads - 1));
      EXPECT_EQ(each.close(handle), ErrorBadHandle);
    }
  }
}

// A family whose terminate closes every handle still open.
struct OpenCase {
  const char* name;
  void* (*open)();
  uint32_t (*close)(void*);
  uint32_t (*terminate)();
};

const OpenCase kEveryTerminatedOpen[] = {
    {"RuvOpenCA", [] { return OpenContent(ContentCalendar); }, &RuvCloseCA, &CAAPI_Terminate},
    {"RuvOpenIE", &OpenSession, &RuvCloseIE, &IEAPI_Terminate},
};

// The terminate may close the handle while the open is still making it: the
// open still answers 0, and its handle is then refused.
TEST_F(EveryFamily, OpensRacingTheTerminateEachAnswerAndCloseOnce) {
  constexpr int kRounds = 200;
  for (const OpenCase& each : kEveryTerminatedOpen) {
    SCOPED_TRACE(each.name);
    for (int round = 0; round < kRounds; ++round) {
      std::atomic<bool> opening{false};
      std::atomic<bool> done{false};
      std::thread terminator([&] {
        while (!opening.load()) std::this_thread::yield();
        while (!done.load()) each.terminate();
      });
      opening = true;
      void* handle = each.open();
      ASSERT_NE(handle, nullptr);
      const uint32_t closed = each.close(handle);
      done = true;
      terminator.join();
      EXPECT_TRUE(closed == ResultOk || closed == ErrorBadHandle) << std::hex << closed;
      EXPECT_EQ(each.close(handle), ErrorBadHandle);
    }
    // Nothing was left half-open: the phone takes a new handle.
    void* again = each.open();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(each.close(again), ResultOk);
  }
}

// A PIM text-message handle whose listener the test waits in.
class PimListening : public EveryFamily {
 protected:
  void SetUp() override {
    EveryFamily::SetUp();
    handle_ = OpenPim(ContentSms);
    ASSERT_NE(handle_, nullptr);
    SelectTargetPath(handle_, kInbox);
  }

  // A message arriving on the phone, which the handle tells its listeners of.
  void Receive() {
    sim::SmsStore(sim::Device(device_->Folder())).Deliver(std::vector<sim::SmsPart>{ReceivedPart(0, 0, 0, 0, 'n')});
  }

  void* handle_ = nullptr;
};

// A listener that stays in its first delivery for a while and then still
// touches itself, as a caller's object does.
class SlowListener final : public CPIMNotify {
 public:
  void PIMNotify(uint32_t, uint32_t, uint8_t* const) override {
    if (entered.IsSet()) return;
    entered.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ++deliveriesDone;
  }
  test::Event entered;
  std::atomic<int> deliveriesDone{0};
};

TEST_F(PimListening, CloseOnAnotherThreadReturnsOnlyOnceTheListenerHasReturned) {
  auto* listener = new SlowListener;
  ASSERT_EQ(listener->StartListeningPIM(handle_), ResultOk);
  Receive();
  ASSERT_TRUE(listener->entered.Wait());
  EXPECT_EQ(RuvClosePIM(handle_), ResultOk);
  // Freed at once, as a caller may once the close has returned.
  EXPECT_EQ(listener->deliveriesDone, 1);
  delete listener;
  EXPECT_EQ(RuvClosePIM(handle_), ErrorBadHandle);
}

// Closes its handle from inside its first delivery, as a callback, which
// is called before every listener.
struct CallbackClose {
  void* handle = nullptr;
  uint32_t answer = ErrorUnexpected;
  test::Event closed;
};
CallbackClose* callbackClose = nullptr;

void CloseFromCallback(uint32_t, uint32_t, uint8_t*) {
  if (callbackClose->closed.IsSet()) return;
  callbackClose->answer = RuvClosePIM(callbackClose->handle);
  callbackClose->closed.Set();
}

// The close left to the end of the delivery (a listener is still in it) runs
// on a thread of its own; the last uninitialisation waits for it, so that
// nothing of it runs once the process's statics go.
TEST_F(PimListening, LastUninitialiseRightAfterACloseFromInsideADeliveryWaitsForThatClose) {
  CallbackClose close;
  close.handle = handle_;
  callbackClose = &close;
  SlowListener listener;
  ASSERT_EQ(RuvRegisterPIMNotifyCallback(handle_, 0, &CloseFromCallback), ResultOk);
  ASSERT_EQ(listener.StartListeningPIM(handle_), ResultOk);
  Receive();
  ASSERT_TRUE(close.closed.Wait());
  EXPECT_EQ(RuvUnInitialize(0), ResultOk);
  initialized_ = false;
  EXPECT_EQ(listener.deliveriesDone, 1);
  EXPECT_EQ(close.answer, ResultOk);
  callbackClose = nullptr;
}

}  // namespace
}  // namespace e2e
