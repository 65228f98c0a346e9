// A PCI bridge over an FPGA register file that several processes share: the
// model state lives in a named POSIX shared-memory object with a robust
// process-shared mutex, the way the simulated card keeps it.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/card/model/FpgaModel.h"
#include "sdk/hardware/PciBridge.h"

namespace qmtest {

class SharedModelBridge : public CPciBridge {
 public:
  struct Shared {
    pthread_mutex_t mutex;
    qmcard::model::FpgaModelState state;
  };

  // create: makes and initialises the object; else opens it.
  SharedModelBridge(const std::string& name, bool create) : name_(name), create_(create) {
    const int fd = shm_open(name.c_str(), create ? (O_CREAT | O_EXCL | O_RDWR) : O_RDWR, 0600);
    if (fd < 0) return;
    if (create && ftruncate(fd, sizeof(Shared)) != 0) {
      close(fd);
      return;
    }
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return;
    shared_ = static_cast<Shared*>(p);
    if (create) {
      pthread_mutexattr_t attr;
      pthread_mutexattr_init(&attr);
      pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
      pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
      pthread_mutex_init(&shared_->mutex, &attr);
      pthread_mutexattr_destroy(&attr);
      qmcard::model::FpgaModel::Initialize(&shared_->state);
    }
  }
  ~SharedModelBridge() override {
    if (shared_) munmap(shared_, sizeof(Shared));
    if (create_) shm_unlink(name_.c_str());
  }
  bool ok() const { return shared_ != nullptr; }

  int ReadBarSpace(int bar, DWORD offset, void* buffer) override {
    if (bar != 3 || !buffer || !shared_) return 0;
    Hold hold(&shared_->mutex);
    uint32_t v = 0;
    if (!Model().Read(offset, &v)) return 0;
    std::memcpy(buffer, &v, 4);
    return 1;
  }
  int WriteBarSpace(int bar, DWORD offset, void* buffer) override {
    if (bar != 3 || !buffer || !shared_) return 0;
    Hold hold(&shared_->mutex);
    uint32_t v = 0;
    std::memcpy(&v, buffer, 4);
    return Model().Write(offset, v) ? 1 : 0;
  }
  // Callers outside the bridge hold Lock() while they use Model().
  qmcard::model::FpgaModel Model() { return qmcard::model::FpgaModel(&shared_->state, &clock_); }
  class Hold {
   public:
    explicit Hold(pthread_mutex_t* m) : m_(m) {
      if (pthread_mutex_lock(m_) == EOWNERDEAD) pthread_mutex_consistent(m_);
    }
    ~Hold() { pthread_mutex_unlock(m_); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    pthread_mutex_t* m_;
  };
  pthread_mutex_t* Mutex() { return &shared_->mutex; }

 private:
  std::string name_;
  bool create_;
  Shared* shared_ = nullptr;
  qmcard::model::ManualClock clock_;
};

}  // namespace qmtest
