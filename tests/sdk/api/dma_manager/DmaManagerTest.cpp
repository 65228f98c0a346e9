// The DMA scheduler with its worker, on a bridge double that records the
// transfers, can hold one back and can fail them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/win/Windows.h"
#include "sdk/api/DmaManager.h"
#include "sdk/hardware/PciBridge.h"

namespace {

using namespace std::chrono_literals;

struct Call {
  int kind;  // 0 lock, 1 transfer, 2 interrupt wait, 3 unlock
  int channel;
  void* buffer;
  DWORD address;
  DWORD length;
  int direction;
};

class FakeBridge : public CPciBridge {
 public:
  int LockDmaChannel(int channel) override { return Record({0, channel, nullptr, 0, 0, 0}); }
  int UnlockDmaChannel(int channel) override { return Record({3, channel, nullptr, 0, 0, 0}); }
  int DmaTransfer(int channel, void* buffer, DWORD address, DWORD length, int direction) override {
    const bool fail = failTransfer_.load();  // decided when the transfer starts
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !hold_; });
    }
    Record({1, channel, buffer, address, length, direction});
    return fail ? 0 : 1;
  }
  int WaitDmaInterrupt(int channel) override {
    Record({2, channel, nullptr, 0, 0, 0});
    return failWait_.load() ? 0 : 1;
  }

  // Transfers wait in DmaTransfer while held.
  void Hold(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
    changed_.notify_all();
  }
  // Waits until `count` transfers have started.
  bool WaitStarted(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return started_ >= count; });
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  std::atomic<bool> failTransfer_{false};
  std::atomic<bool> failWait_{false};

 private:
  int Record(const Call& c) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(c);
    return 1;
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  int started_ = 0;
  std::vector<Call> calls_;
};

class DmaManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handles_ = qmwin::OpenHandleCount();
    manager_ = std::make_unique<CDmaManager>(&bridge_);
  }
  void TearDown() override {
    bridge_.Hold(false);
    manager_.reset();
    EXPECT_EQ(qmwin::OpenHandleCount(), handles_);
  }
  int Register(int direction) {
    int index = -1;
    EXPECT_EQ(manager_->RegisterClient(&index, direction), 1);
    return index;
  }
  // Waits until `count` threads (the worker and waiters) hold the client's record.
  bool WaitHolders(int client, int count) {
    for (int i = 0; i < 10000; ++i) {
      EnterCriticalSection(&manager_->m_csLock);
      CDmaManager::ClientRecord* r = manager_->m_clients[static_cast<size_t>(client)];
      int holders = r ? r->references - 1 : -1;
      LeaveCriticalSection(&manager_->m_csLock);
      if (holders >= count) return true;
      Sleep(1);
    }
    return false;
  }
  size_t handles_ = 0;
  FakeBridge bridge_;
  std::unique_ptr<CDmaManager> manager_;
  uint8_t buffer_[64] = {};
};

TEST_F(DmaManagerTest, BuiltStateRefusesEverything) {
  EXPECT_EQ(manager_->m_hThread, nullptr);
  int index = -1, busy = -1;
  EXPECT_EQ(manager_->RegisterClient(&index, 0), 0);
  EXPECT_EQ(manager_->Submit(0, buffer_, 0, 64), 0);
  EXPECT_EQ(manager_->WaitDone(0), 0);
  EXPECT_EQ(manager_->IsBusy(0, &busy), 0);
  EXPECT_EQ(manager_->UnregisterClient(0), 0);
  EXPECT_EQ(manager_->Start(0), 0);
  CDmaManager noBridge(nullptr);
  EXPECT_EQ(noBridge.Start(4), 0);
  EXPECT_EQ(manager_->Stop(), 1);  // nothing to stop
}

TEST_F(DmaManagerTest, StartAndStopLeaveNothing) {
  // The queues keep their events from the first start on; nothing else stays.
  ASSERT_EQ(manager_->Start(1), 1);
  ASSERT_EQ(manager_->Stop(), 1);
  const size_t built = qmwin::OpenHandleCount();
  ASSERT_EQ(manager_->Start(4), 1);
  EXPECT_NE(manager_->m_hThread, nullptr);
  EXPECT_EQ(manager_->Start(4), 0);  // already running
  EXPECT_EQ(manager_->m_pending.GetCapacity(), 4);
  EXPECT_EQ(manager_->m_free.GetCount(), 4);
  Register(0);
  EXPECT_EQ(manager_->Stop(), 1);
  EXPECT_EQ(manager_->m_hThread, nullptr);
  EXPECT_EQ(manager_->m_nSlots, 0);
  EXPECT_EQ(manager_->m_nRegistered, 0);
  EXPECT_EQ(qmwin::OpenHandleCount(), built);
  // And again.
  ASSERT_EQ(manager_->Start(2), 1);
  EXPECT_EQ(manager_->m_free.GetCount(), 2);
  EXPECT_EQ(Register(1), 0);
  EXPECT_EQ(manager_->Stop(), 1);
}

TEST_F(DmaManagerTest, TheFifthClientOfFour) {
  ASSERT_EQ(manager_->Start(4), 1);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Register(i % 2), i);
  int index = -1;
  EXPECT_EQ(manager_->RegisterClient(&index, 0), 0);
  EXPECT_EQ(index, -1);
  EXPECT_EQ(manager_->m_nRegistered, 4);
  EXPECT_EQ(manager_->UnregisterClient(2), 1);
  EXPECT_EQ(manager_->UnregisterClient(2), 0);  // already free
  EXPECT_EQ(manager_->UnregisterClient(4), 0);
  EXPECT_EQ(manager_->UnregisterClient(-1), 0);
  EXPECT_EQ(manager_->RegisterClient(&index, 1), 1);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(manager_->m_clients[2]->direction, 1);
}

TEST_F(DmaManagerTest, RefusedSubmissionsLeaveTheClientIdle) {
  ASSERT_EQ(manager_->Start(4), 1);
  int c = Register(0);
  int busy = -1;
  EXPECT_EQ(manager_->Submit(c, nullptr, 0x1000, 64), 0);
  EXPECT_EQ(manager_->IsBusy(c, &busy), 1);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(manager_->Submit(3, buffer_, 0, 64), 0);  // a free slot
  EXPECT_EQ(manager_->Submit(4, buffer_, 0, 64), 0);  // outside the table
  EXPECT_EQ(manager_->IsBusy(c, nullptr), 0);
  EXPECT_EQ(manager_->m_free.GetCount(), 4);
  EXPECT_TRUE(bridge_.Calls().empty());
}

TEST_F(DmaManagerTest, WaitDoneWithNothingPendingReturnsAtOnce) {
  ASSERT_EQ(manager_->Start(4), 1);
  int c = Register(0);
  EXPECT_EQ(manager_->WaitDone(c), 1);
  EXPECT_EQ(manager_->WaitDone(c), 1);
  EXPECT_EQ(manager_->WaitDone(3), 0);  // a free slot
  EXPECT_EQ(manager_->WaitDone(9), 0);
}

TEST_F(DmaManagerTest, TransfersRunThroughTheBridgeInOrder) {
  ASSERT_EQ(manager_->Start(4), 1);
  int toCard = Register(0);
  int fromCard = Register(1);
  uint8_t other[16];
  bridge_.Hold(true);
  ASSERT_EQ(manager_->Submit(toCard, buffer_, 0x7E9000, 64), 1);
  ASSERT_TRUE(bridge_.WaitStarted(1));
  int busy = 0;
  EXPECT_EQ(manager_->IsBusy(toCard, &busy), 1);
  EXPECT_EQ(busy, 1);
  ASSERT_EQ(manager_->Submit(fromCard, other, 0x100, 16), 1);
  ASSERT_EQ(manager_->Submit(toCard, buffer_ + 32, 0x200, 32), 1);
  bridge_.Hold(false);
  // The client's wait covers both of its requests.
  EXPECT_EQ(manager_->WaitDone(toCard), 1);
  EXPECT_EQ(manager_->IsBusy(toCard, &busy), 1);
  EXPECT_EQ(busy, 0);
  EXPECT_EQ(manager_->WaitDone(fromCard), 1);

  const std::vector<Call> calls = bridge_.Calls();
  ASSERT_EQ(calls.size(), 12u);
  // In the order of submission; host to card on DMA channel 1, card to host on 0.
  const int channels[3] = {1, 0, 1};
  for (int t = 0; t < 3; ++t)
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(calls[t * 4 + k].kind, k) << t << " " << k;
      EXPECT_EQ(calls[t * 4 + k].channel, channels[t]) << t << " " << k;
    }
  EXPECT_EQ(calls[1].buffer, buffer_);
  EXPECT_EQ(calls[1].address, 0x7E9000u);
  EXPECT_EQ(calls[1].length, 64u);
  EXPECT_EQ(calls[1].direction, 0);
  EXPECT_EQ(calls[5].buffer, other);
  EXPECT_EQ(calls[5].direction, 1);
  EXPECT_EQ(calls[9].address, 0x200u);
  EXPECT_EQ(manager_->m_free.GetCount(), 4);
}

TEST_F(DmaManagerTest, OneFailureAmongAClientsRequestsIsReported) {
  ASSERT_EQ(manager_->Start(4), 1);
  int c = Register(0);
  bridge_.Hold(true);
  bridge_.failTransfer_ = true;
  ASSERT_EQ(manager_->Submit(c, buffer_, 0, 64), 1);
  ASSERT_TRUE(bridge_.WaitStarted(1));
  ASSERT_EQ(manager_->Submit(c, buffer_, 0, 64), 1);
  bridge_.failTransfer_ = false;  // the second one succeeds
  bridge_.Hold(false);
  EXPECT_EQ(manager_->WaitDone(c), 0);
  ASSERT_EQ(manager_->Submit(c, buffer_, 0, 64), 1);  // a new round starts clean
  EXPECT_EQ(manager_->WaitDone(c), 1);
}

TEST_F(DmaManagerTest, AFailedTransferIsReportedToTheClient) {
  ASSERT_EQ(manager_->Start(2), 1);
  int c = Register(0);
  struct Case {
    bool failTransfer, failWait;
    int result;
    size_t calls;  // lock, transfer, (wait), unlock
  } cases[] = {{true, false, 0, 3}, {false, true, 0, 4}, {false, false, 1, 4}};
  for (const Case& k : cases) {
    size_t before = bridge_.Calls().size();
    bridge_.failTransfer_ = k.failTransfer;
    bridge_.failWait_ = k.failWait;
    ASSERT_EQ(manager_->Submit(c, buffer_, 0, 64), 1);
    EXPECT_EQ(manager_->WaitDone(c), k.result);
    std::vector<Call> calls = bridge_.Calls();
    EXPECT_EQ(calls.size() - before, k.calls);
    EXPECT_EQ(calls.back().kind, 3);  // the channel is always unlocked
    // The result stays with the client until its next request.
    EXPECT_EQ(manager_->WaitDone(c), k.result);
  }
}

TEST_F(DmaManagerTest, TheResultIsKeptWhenTheClientPollsInstead) {
  ASSERT_EQ(manager_->Start(2), 1);
  int c = Register(1);
  bridge_.failTransfer_ = true;
  ASSERT_EQ(manager_->Submit(c, buffer_, 0, 64), 1);
  int busy = 1;
  for (int i = 0; i < 10000 && busy; ++i) {
    manager_->IsBusy(c, &busy);
    if (busy) Sleep(1);
  }
  ASSERT_EQ(busy, 0);
  EXPECT_EQ(manager_->WaitDone(c), 0);
}

TEST_F(DmaManagerTest, UnregisteringABusyClientWaitsForItsTransferAndReleasesTheWaiter) {
  ASSERT_EQ(manager_->Start(4), 1);
  int c = Register(0);
  bridge_.Hold(true);
  ASSERT_EQ(manager_->Submit(c, buffer_, 0x2000, 64), 1);
  ASSERT_TRUE(bridge_.WaitStarted(1));
  auto waiter = std::async(std::launch::async, [&] { return manager_->WaitDone(c); });
  ASSERT_TRUE(WaitHolders(c, 2));  // the worker and the waiter
  auto unregister = std::async(std::launch::async, [&] { return manager_->UnregisterClient(c); });
  // Neither can end while the transfer runs.
  EXPECT_EQ(unregister.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(waiter.wait_for(0ms), std::future_status::timeout);
  bridge_.Hold(false);
  EXPECT_EQ(unregister.get(), 1);
  EXPECT_EQ(waiter.get(), 1);
  EXPECT_EQ(manager_->m_nRegistered, 0);
  EXPECT_EQ(manager_->m_clients[0], nullptr);
  // The slot is free for a new client.
  EXPECT_EQ(Register(1), 0);
}

// A client unregistered while its transfer runs or still waits in the queue
// behind another client's: the transfer is carried out first, then
// UnregisterClient returns and the waiting WaitDone returns with the
// transfer's result (0 when it failed); afterwards the slot is free.
TEST_F(DmaManagerTest, AWaiterOfAClientUnregisteredWithATransferPendingGetsItsResult) {
  struct C {
    const char* name;
    bool queued;  // behind another client's running transfer
    bool fails;
  };
  const C cases[] = {{"running, succeeds", false, false},
                     {"running, fails", false, true},
                     {"queued, succeeds", true, false},
                     {"queued, fails", true, true}};
  ASSERT_EQ(manager_->Start(4), 1);
  int started = 0;
  for (const C& k : cases) {
    SCOPED_TRACE(k.name);
    bridge_.failTransfer_ = false;
    const int other = Register(1);
    const int c = Register(0);
    bridge_.Hold(true);
    if (k.queued) {
      ASSERT_EQ(manager_->Submit(other, buffer_, 0x1000, 16), 1);
      ASSERT_TRUE(bridge_.WaitStarted(++started));
    }
    bridge_.failTransfer_ = k.fails;  // the other client's transfer, already started, succeeds
    ASSERT_EQ(manager_->Submit(c, buffer_, 0x2000, 64), 1);
    if (!k.queued) ASSERT_TRUE(bridge_.WaitStarted(++started));
    auto waiter = std::async(std::launch::async, [&] { return manager_->WaitDone(c); });
    ASSERT_TRUE(WaitHolders(c, k.queued ? 1 : 2));  // the waiter (and the worker)
    auto unregister = std::async(std::launch::async, [&] { return manager_->UnregisterClient(c); });
    EXPECT_EQ(unregister.wait_for(50ms), std::future_status::timeout) << "returned before the transfer";
    bridge_.Hold(false);
    ASSERT_EQ(unregister.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(unregister.get(), 1);
    ASSERT_EQ(waiter.wait_for(30s), std::future_status::ready) << "the waiter hangs";
    EXPECT_EQ(waiter.get(), k.fails ? 0 : 1);
    if (k.queued) ++started;
    // The unregistered client's transfer reached the bridge.
    int transfers = 0;
    for (const Call& call : bridge_.Calls()) transfers += call.kind == 1 && call.address == 0x2000;
    EXPECT_EQ(transfers, static_cast<int>(&k - cases) + 1);
    EXPECT_EQ(manager_->WaitDone(c), 0) << "a free slot";
    if (k.queued) EXPECT_EQ(manager_->WaitDone(other), 1);
    EXPECT_EQ(manager_->UnregisterClient(other), 1);
    EXPECT_EQ(manager_->m_nRegistered, 0);
  }
}

TEST_F(DmaManagerTest, SeveralWaitersOfAnUnregisteredClientAllReturn) {
  ASSERT_EQ(manager_->Start(4), 1);
  int c = Register(0);
  bridge_.Hold(true);
  ASSERT_EQ(manager_->Submit(c, buffer_, 0, 64), 1);
  ASSERT_TRUE(bridge_.WaitStarted(1));
  std::vector<std::future<int>> waiters;
  for (int i = 0; i < 3; ++i) waiters.push_back(std::async(std::launch::async, [&] { return manager_->WaitDone(c); }));
  ASSERT_TRUE(WaitHolders(c, 4));  // the worker and three waiters
  auto unregister = std::async(std::launch::async, [&] { return manager_->UnregisterClient(c); });
  bridge_.Hold(false);
  EXPECT_EQ(unregister.get(), 1);
  for (auto& w : waiters) EXPECT_EQ(w.get(), 1);
}

TEST_F(DmaManagerTest, AFullRequestPool) {
  ASSERT_EQ(manager_->Start(2), 1);
  int a = Register(0), b = Register(1);
  bridge_.Hold(true);
  ASSERT_EQ(manager_->Submit(a, buffer_, 0, 64), 1);
  ASSERT_TRUE(bridge_.WaitStarted(1));
  ASSERT_EQ(manager_->Submit(a, buffer_, 0, 64), 1);
  EXPECT_EQ(manager_->m_free.GetCount(), 0);
  // Two of two requests pending: no free request record.
  EXPECT_EQ(manager_->Submit(b, buffer_, 0, 64), 0);
  EXPECT_EQ(manager_->Submit(a, buffer_, 0, 64), 0);
  int busy = 1;
  manager_->IsBusy(b, &busy);
  EXPECT_EQ(busy, 0);
  // Once the worker has finished one, a record is free again.
  bridge_.Hold(false);
  bool submitted = false;
  for (int i = 0; i < 10000 && !submitted; ++i) {
    submitted = manager_->Submit(b, buffer_, 0, 64) == 1;
    if (!submitted) Sleep(1);
  }
  EXPECT_TRUE(submitted);
  EXPECT_EQ(manager_->WaitDone(a), 1);
  EXPECT_EQ(manager_->WaitDone(b), 1);
  // A client that waited can submit at once.
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(manager_->Submit(a, buffer_, 0, 64), 1) << i;
    ASSERT_EQ(manager_->Submit(b, buffer_, 0, 64), 1) << i;
    ASSERT_EQ(manager_->WaitDone(a), 1);
    ASSERT_EQ(manager_->WaitDone(b), 1);
  }
}

TEST_F(DmaManagerTest, StopFailsPendingRequestsAndReleasesTheirWaiters) {
  ASSERT_EQ(manager_->Start(4), 1);
  int running = Register(0), pending = Register(1);
  bridge_.Hold(true);
  ASSERT_EQ(manager_->Submit(running, buffer_, 0, 64), 1);
  ASSERT_TRUE(bridge_.WaitStarted(1));
  ASSERT_EQ(manager_->Submit(pending, buffer_, 0, 64), 1);
  auto waiter = std::async(std::launch::async, [&] { return manager_->WaitDone(pending); });
  auto stop = std::async(std::launch::async, [&] { return manager_->Stop(); });
  // Stop waits for the worker, which is inside the running transfer.
  HANDLE stopEvent = manager_->m_hStopEvent;
  for (int i = 0; i < 10000 && WaitForSingleObject(stopEvent, 0) != WAIT_OBJECT_0; ++i) Sleep(1);
  EXPECT_EQ(stop.wait_for(20ms), std::future_status::timeout);
  bridge_.Hold(false);
  EXPECT_EQ(stop.get(), 1);
  EXPECT_EQ(waiter.get(), 0);  // never carried out
  // The pending request never reached the bridge.
  int transfers = 0;
  for (const Call& c : bridge_.Calls()) transfers += c.kind == 1;
  EXPECT_EQ(transfers, 1);
  EXPECT_EQ(manager_->m_nSlots, 0);
}

TEST_F(DmaManagerTest, ClientsOnSeveralThreads) {
  ASSERT_EQ(manager_->Start(4), 1);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      uint8_t buffer[32];
      for (int round = 0; round < 20; ++round) {
        int index = -1;
        if (!manager_->RegisterClient(&index, t % 2)) {
          ++failures;
          continue;
        }
        for (int i = 0; i < 5; ++i) {
          if (!manager_->Submit(index, buffer, static_cast<DWORD>(t * 0x1000 + i), sizeof buffer)) ++failures;
          if (i % 2) {
            if (manager_->WaitDone(index) != 1) ++failures;
          } else {
            int busy = 1;
            while (manager_->IsBusy(index, &busy) && busy) Sleep(0);
            if (manager_->WaitDone(index) != 1) ++failures;
          }
        }
        if (round % 3 == 0) manager_->Submit(index, buffer, 0, sizeof buffer);  // unregistered while pending
        if (!manager_->UnregisterClient(index)) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(manager_->m_nRegistered, 0);
  EXPECT_EQ(manager_->m_free.GetCount(), 4);
}

}  // namespace

namespace {

// Waiters of one client while other threads ask WaitDone of the same client
// after its transfer ended: a late answer must not take the completion away
// from a waiter that has not reached its wait yet.
TEST_F(DmaManagerTest, ALateWaitDoneDoesNotStrandAWaiterOfTheSameTransfer) {
  ASSERT_EQ(manager_->Start(4), 1);
  const int index = Register(0);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  int rounds = 0;
  for (; rounds < 400 && std::chrono::steady_clock::now() < deadline; ++rounds) {
    bridge_.Hold(true);
    ASSERT_EQ(manager_->Submit(index, buffer_, 0, sizeof buffer_), 1);
    std::atomic<bool> go{false};
    std::vector<std::future<int>> waiters;
    for (int w = 0; w < 3; ++w)
      waiters.push_back(std::async(std::launch::async, [&] {
        while (!go.load()) std::this_thread::yield();
        return manager_->WaitDone(index);
      }));
    std::vector<std::future<int>> late;
    for (int w = 0; w < 2; ++w)
      late.push_back(std::async(std::launch::async, [&] {
        while (!go.load()) std::this_thread::yield();
        int result = 1;
        for (int i = 0; i < 50; ++i) {
          int busy = 1;
          if (manager_->IsBusy(index, &busy) && !busy) result &= manager_->WaitDone(index);
          std::this_thread::yield();
        }
        return result;
      }));
    go = true;
    bridge_.Hold(false);
    for (std::future<int>& f : waiters) {
      // A stranded waiter would only return at the client's next transfer;
      // Stop releases it so that the test ends.
      if (f.wait_for(10s) != std::future_status::ready) {
        manager_->Stop();
        FAIL() << "a waiter stranded in round " << rounds;
      }
      EXPECT_EQ(f.get(), 1);
    }
    for (std::future<int>& f : late) EXPECT_EQ(f.get(), 1);
  }
  EXPECT_GT(rounds, 0);
}

}  // namespace
