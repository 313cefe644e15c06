#include "core/VeskNotification.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Com.h"
#include "tests/core/TestEvent.h"

namespace {

struct Item {
  int number;
  std::atomic<int>* released;
};

// The owner's rule for an item that is never delivered.
struct ReleaseItem {
  void operator()(Item* item) const {
    item->released->fetch_add(1);
    delete item;
  }
};

// An owner that records each delivery; `onDeliver` runs inside OnNotify.
class RecordingQueue : public CVeskNotification<Item, ReleaseItem> {
 public:
  // The worker calls into this object's members, so it must have ended first.
  ~RecordingQueue() override { StopAndAwaitEnd(); }

  Item* NewItem(int number) { return new Item{number, &released}; }

  uint32_t OnNotify(Item* item) override {
    std::unique_ptr<Item> owned(item);
    {
      std::lock_guard hold(mutex_);
      delivered_.push_back(owned->number);
      deliveringThreads_.push_back(GetCurrentThreadId());
    }
    if (onDeliver) onDeliver(*owned);
    std::lock_guard hold(mutex_);
    if (delivered_.size() == expectedDeliveries) allDelivered.Set();
    return 0;
  }

  std::vector<int> Delivered() {
    std::lock_guard hold(mutex_);
    return delivered_;
  }
  std::vector<DWORD> DeliveringThreads() {
    std::lock_guard hold(mutex_);
    return deliveringThreads_;
  }

  std::function<void(const Item&)> onDeliver;
  size_t expectedDeliveries = 0;
  test::Event allDelivered;
  std::atomic<int> released{0};

 private:
  std::mutex mutex_;
  std::vector<int> delivered_;
  std::vector<DWORD> deliveringThreads_;
};

TEST(VeskNotification, PostedItemsArriveInOrderOnTheWorkerWhileThePosterGoesOn) {
  RecordingQueue queue;
  test::Event firstInDelivery;
  test::Event releaseFirst;
  queue.expectedDeliveries = 4;
  queue.onDeliver = [&](const Item& item) {
    if (item.number != 1) return;
    firstInDelivery.Set();
    ASSERT_TRUE(releaseFirst.Wait());
    // Posted from inside a delivery: it comes after what is already queued.
    queue.Post(queue.NewItem(4));
  };
  ASSERT_EQ(queue.Start(), ResultOk);

  EXPECT_EQ(queue.Post(queue.NewItem(1)), ResultOk);
  ASSERT_TRUE(firstInDelivery.Wait());
  // The first delivery is still blocked, so these posts cannot have waited for one.
  EXPECT_EQ(queue.Post(queue.NewItem(2)), ResultOk);
  EXPECT_EQ(queue.Post(queue.NewItem(3)), ResultOk);
  EXPECT_EQ(queue.GetQueuedCount(), 2u);
  releaseFirst.Set();

  ASSERT_TRUE(queue.allDelivered.Wait());
  EXPECT_EQ(queue.Delivered(), (std::vector<int>{1, 2, 3, 4}));
  for (DWORD thread : queue.DeliveringThreads()) {
    EXPECT_EQ(thread, queue.GetThreadId());
    EXPECT_NE(thread, GetCurrentThreadId());
  }
  EXPECT_EQ(queue.GetQueuedCount(), 0u);
  EXPECT_EQ(queue.released.load(), 0);
}

// Posters that race the worker, which wakes only for an item that finds the
// queue empty: none is left undelivered, and each poster's come in its order.
TEST(VeskNotification, ItemsPostedByRacingThreadsAreAllDeliveredInEachPostersOrder) {
  constexpr int kPosters = 4;
  constexpr int kItemsEach = 2000;
  RecordingQueue queue;
  queue.expectedDeliveries = kPosters * kItemsEach;
  ASSERT_EQ(queue.Start(), ResultOk);
  std::vector<std::thread> posters;
  for (int poster = 0; poster < kPosters; ++poster) {
    posters.emplace_back([&queue, poster] {
      for (int i = 0; i < kItemsEach; ++i) queue.Post(queue.NewItem(poster * kItemsEach + i));
    });
  }
  for (auto& poster : posters) poster.join();
  ASSERT_TRUE(queue.allDelivered.Wait());
  std::vector<int> next(kPosters, 0);
  for (int number : queue.Delivered()) {
    const int poster = number / kItemsEach;
    EXPECT_EQ(number % kItemsEach, next[poster]++);
  }
  EXPECT_EQ(next, std::vector<int>(kPosters, kItemsEach));
  EXPECT_EQ(queue.GetQueuedCount(), 0u);
}

TEST(VeskNotification, NullItemIsNotQueued) {
  RecordingQueue queue;
  EXPECT_EQ(queue.Post(nullptr), ResultOk);
  EXPECT_EQ(queue.GetQueuedCount(), 0u);
}

TEST(VeskNotification, FailingDeliveryDoesNotStopTheQueue) {
  RecordingQueue queue;
  queue.expectedDeliveries = 2;
  queue.onDeliver = [](const Item& item) {
    if (item.number == 1) throw uint32_t{ErrorUnexpected};
  };
  ASSERT_EQ(queue.Start(), ResultOk);
  queue.Post(queue.NewItem(1));
  queue.Post(queue.NewItem(2));
  ASSERT_TRUE(queue.allDelivered.Wait());
  EXPECT_EQ(queue.Delivered(), (std::vector<int>{1, 2}));
}

TEST(VeskNotification, StopWithoutStartOrTwiceDoesNothing) {
  RecordingQueue queue;
  EXPECT_EQ(queue.Stop(queue.GetStopTimeout()), ResultOk);
  ASSERT_EQ(queue.Start(), ResultOk);
  EXPECT_EQ(queue.Start(), ErrorUnexpected);
  EXPECT_EQ(queue.Stop(queue.GetStopTimeout()), ResultOk);
  EXPECT_EQ(queue.Stop(queue.GetStopTimeout()), ResultOk);
}

// Stop cannot end a delivery that blocks: after its time-out it leaves the
// thread to end by itself once the delivery returns, frees what is still
// queued, and the object stays usable until it is destroyed.
TEST(VeskNotification, StopReturnsAfterItsTimeOutWhileADeliveryBlocks) {
  platform::SetTimeDivisor(1000);
  {
    RecordingQueue queue;
    test::Event inDelivery;
    test::Event releaseDelivery;
    std::atomic<bool> deliveryReturned{false};
    queue.onDeliver = [&](const Item&) {
      inDelivery.Set();
      ASSERT_TRUE(releaseDelivery.Wait());
      deliveryReturned.store(true);
    };
    ASSERT_EQ(queue.Start(), ResultOk);
    queue.Post(queue.NewItem(1));
    ASSERT_TRUE(inDelivery.Wait());
    queue.Post(queue.NewItem(2));
    queue.Post(queue.NewItem(3));

    EXPECT_EQ(queue.Stop(queue.GetStopTimeout()), ResultOk);
    EXPECT_FALSE(deliveryReturned.load());
    EXPECT_EQ(queue.released.load(), 2);
    EXPECT_EQ(queue.GetQueuedCount(), 0u);
    // After Stop an item stays queued and is never delivered.
    queue.Post(queue.NewItem(4));
    EXPECT_EQ(queue.GetQueuedCount(), 1u);
    EXPECT_EQ(queue.Stop(queue.GetStopTimeout()), ResultOk);

    releaseDelivery.Set();
    queue.StopAndAwaitEnd();
    EXPECT_TRUE(deliveryReturned.load());
    EXPECT_EQ(queue.Delivered(), std::vector<int>{1});
    EXPECT_EQ(queue.released.load(), 3);
  }
  platform::SetTimeDivisor(1);
}

// Stop ends delivery between two items: what is queued behind the delivery in
// progress is released, not delivered.
TEST(VeskNotification, StopEndsDeliveryBetweenItems) {
  RecordingQueue queue;
  test::Event inDelivery;
  test::Event releaseDelivery;
  queue.onDeliver = [&](const Item&) {
    inDelivery.Set();
    ASSERT_TRUE(releaseDelivery.Wait());
  };
  ASSERT_EQ(queue.Start(), ResultOk);
  queue.Post(queue.NewItem(1));
  ASSERT_TRUE(inDelivery.Wait());
  queue.Post(queue.NewItem(2));
  queue.Post(queue.NewItem(3));
  EXPECT_EQ(queue.Stop(0), ResultOk);
  releaseDelivery.Set();
  queue.StopAndAwaitEnd();
  EXPECT_EQ(queue.Delivered(), std::vector<int>{1});
  EXPECT_EQ(queue.released.load(), 2);
}

TEST(VeskNotification, DestructionFreesUndeliveredItems) {
  std::atomic<int> released{0};
  auto queue = std::make_unique<RecordingQueue>();
  queue->Post(new Item{1, &released});
  queue->Post(new Item{2, &released});
  queue.reset();
  EXPECT_EQ(released.load(), 2);
}

// A worker task that counts its loop's time-outs and ends the loop with a
// negative answer on the third.
class TimingTask : public CVeskThread {
 public:
  ~TimingTask() override { StopAndAwaitEnd(); }
  uint32_t OnThreadStart(uint32_t) override {
    // The worker is in the multithreaded apartment already, so joining it again only counts.
    startJoin = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (SUCCEEDED(startJoin)) CoUninitialize();
    return 0;
  }
  uint32_t OnTimeout(uint32_t) override { return ++timeouts == 3 ? 0x80000000u : 0u; }
  uint32_t OnThreadExit(uint32_t) override {
    exited.Set();
    return 0;
  }

  std::atomic<int> timeouts{0};
  std::atomic<HRESULT> startJoin{E_FAIL};
  test::Event exited;
};

TEST(VeskThread, NegativeTimeoutAnswerEndsTheLoop) {
  TimingTask task;
  task.SetWaitTimeout(1);
  ASSERT_EQ(task.Start(), ResultOk);
  ASSERT_TRUE(task.exited.Wait());
  EXPECT_EQ(task.timeouts.load(), 3);
}

TEST(VeskThread, WorkerJoinsTheMultithreadedApartment) {
  TimingTask task;
  ASSERT_EQ(task.Start(), ResultOk);
  ASSERT_TRUE(task.Synchronize(INFINITE));
  EXPECT_EQ(task.startJoin.load(), S_FALSE);
}

TEST(VeskThread, SynchronizeAnswersOnlyWhileTheLoopRuns) {
  TimingTask task;
  EXPECT_FALSE(task.Synchronize(10));
  ASSERT_EQ(task.Start(), ResultOk);
  EXPECT_TRUE(task.Synchronize(INFINITE));
  EXPECT_TRUE(task.Synchronize(INFINITE));
  EXPECT_EQ(task.Stop(30000), ResultOk);
  EXPECT_TRUE(task.exited.Wait());
  EXPECT_FALSE(task.Synchronize(10));
  EXPECT_EQ(task.timeouts.load(), 0);
}

}  // namespace
