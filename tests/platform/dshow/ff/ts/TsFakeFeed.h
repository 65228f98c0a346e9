// A fake engine feed for the transport-stream tests: the packets of a feed
// file written by `qm_fixturegen tspace`, served at its packet rate from the
// first count asked for (optionally from the start again at the end).
#pragma once

#include <algorithm>
#include <chrono>
#include <unistd.h>

#include <cstdint>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/ff/TsFeed.h"
#include "tests/common/CommandOutput.h"

namespace qmdshow_test {

class TsFakeFeed {
 public:
  // Makes a feed file of ts at rate packets per second (length 188 or 204)
  // with qm_fixturegen and loads it; false when either step fails.
  static bool Load(const std::string& ts, unsigned rate, unsigned length, bool loop, int card = 0) {
    // One file per process: ctest runs the programs' tests side by side.
    std::string path = ::testing::TempDir() + "/tsfeed_" + std::to_string(getpid()) + "_" + std::to_string(rate) + "_" +
                       std::to_string(length) + ".feed";
    std::string cmd = std::string(QM_FIXTUREGEN) + " tspace '" + ts + "' '" + path + "' " + std::to_string(rate) + " " +
                      std::to_string(length) + " && echo ok";
    if (qmtest::CommandOutput(cmd).find("ok") == std::string::npos) return false;
    std::vector<uint8_t> file;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) file.insert(file.end(), buffer, buffer + n);
    std::fclose(f);
    std::remove(path.c_str());
    if (file.size() < 24 || std::memcmp(file.data(), "QMTSFEED", 8) != 0) return false;
    auto le32 = [&](size_t at) {
      return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8 | uint32_t{file[at + 2]} << 16 | uint32_t{file[at + 3]} << 24;
    };
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.length = le32(8);
    s.rate = le32(12);
    uint64_t count = le32(16) | uint64_t{le32(20)} << 32;
    if (s.length != length || file.size() != 24 + count * s.length) return false;
    s.packets.assign(file.begin() + 24, file.end());
    s.count = count;
    s.loop = loop;
    s.card = card;
    s.started = false;
    s.served = 0;
    s.reads = 0;
    return true;
  }

  static void Install() {
    static const qmdshow::TsFeed feed{&FillCount, &Read};
    qmdshow::SetTsFeed(&feed);
  }
  static void Remove() { qmdshow::SetTsFeed(nullptr); }
  // The packets served since the load.
  static uint64_t Served() {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.served;
  }
  static uint64_t Reads() {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.reads;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<uint8_t> packets;
    uint64_t count = 0;
    uint32_t length = 188;
    uint32_t rate = 1;
    bool loop = false;
    int card = 0;
    bool started = false;
    std::chrono::steady_clock::time_point start;
    uint64_t served = 0;
    uint64_t reads = 0;
  };
  static State& Get() {
    static State state;
    return state;
  }
  // Packets due by now and not yet served (under the mutex).
  static uint64_t Due(State& s) {
    auto now = std::chrono::steady_clock::now();
    if (!s.started) {
      s.started = true;
      s.start = now;
    }
    double seconds = std::chrono::duration<double>(now - s.start).count();
    uint64_t due = static_cast<uint64_t>(seconds * s.rate) + 1;
    uint64_t total = s.loop ? UINT64_MAX : s.count;
    due = std::min(due, total);
    return due > s.served ? due - s.served : 0;
  }
  static int FillCount(int card, int* packets) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!packets) return -1;
    *packets = 0;
    if (card != s.card || s.count == 0) return 0;
    *packets = static_cast<int>(std::min<uint64_t>(Due(s), 100000));
    return 0;
  }
  static int Read(int card, void* dst, int packets) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (card != s.card || packets <= 0 || s.count == 0) return 0;
    int n = static_cast<int>(std::min<uint64_t>(Due(s), static_cast<uint64_t>(packets)));
    auto* out = static_cast<uint8_t*>(dst);
    for (int i = 0; i < n; ++i) {
      uint64_t index = (s.served + static_cast<uint64_t>(i)) % s.count;
      std::memcpy(out + static_cast<size_t>(i) * s.length, s.packets.data() + index * s.length, s.length);
    }
    s.served += static_cast<uint64_t>(n);
    if (n > 0) ++s.reads;
    return n;
  }
};

}  // namespace qmdshow_test
