// qm_simcard play <card> <media file> [--seconds N] [--pictures DIR]
//
// A small play-out application on a simulated card. It owns the card (open
// mode 1) through the exported functions of libQm4400ruzplay.so, bound by
// name with dlopen and dlsym, and plays the file as an application does: the
// end-of-file event, media-file playback on and the captured input off, the
// file opened on the next channel and switched to, which makes it current
// and runs it. It loops by opening the next copy right after each switch, so
// that the engine's automatic switch at the end of the file takes it without
// a gap. Once a second it prints a status line (on a terminal one line,
// rewritten) and, with --pictures, saves the picture the card displayed as
// DIR/card<N>-<frame time>.png.
//
// The card library creates its renderer filters from the registry store, so
// before it loads the library the command registers the two renderer plug-ins
// that lie beside it (DllRegisterServer of each) in the store it uses:
// $QM_REGISTRY_DIR when set, else a store of its own, "play-registry" beside
// this program. The user's default store is never touched.
//
// What the card showed is read from its frame records (the simulated card's
// tool interface): every frame boundary at which the output did not move on
// to a new picture (nothing new reached the card, or the same picture came
// again) counts as repeated; frame times that skip frames, and frames the
// card refused on a full ring, count as dropped.
#include "platform/card/tool/PlayCommand.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/card/SimCard.h"
#include "platform/card/tool/CardPicture.h"
#include "platform/card/tool/ToolNumbers.h"
#include "platform/win/Kernel.h"
#include "sdk/api/Qm4400ruzplay.h"

namespace qmcard::tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kLibrary[] = "libQm4400ruzplay.so";
constexpr const char* kPlugins[] = {"libJqQm1k2.so", "libJqQm1k1.so"};  // video, audio renderer
constexpr char kOwnStore[] = "play-registry";
constexpr uint32_t kOwnerMode = QM4400RUZPLAY_OPEN_OWNER;
// Repeats this close to a switch (card ticks, 2 s) count as the loop point's.
constexpr uint64_t kLoopWindowTicks = 200000;
// The longest wait of the loop, so that a stop request is seen at once.
constexpr DWORD kPollMs = 40;

volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int number) { g_stopSignal = number; }

bool StopRequested() { return g_stopSignal != 0; }

// SIGINT, SIGTERM and SIGHUP end the playback with a clean close, unless the
// program was started to ignore them (nohup, a background job of a script);
// a closed output pipe must not end the program with the card still open.
// Gives how the user ends the playback.
const char* InstallSignalHandlers() {
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  bool interrupt = false;
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaction(number, &action, nullptr);
    interrupt |= number == SIGINT;
  }
  std::signal(SIGPIPE, SIG_IGN);
  return interrupt ? "Ctrl-C ends" : "SIGTERM ends";
}

void Fail(const std::string& text) { std::fprintf(stderr, "qm_simcard: %s\n", text.c_str()); }

// The exported functions the command calls, bound by name.
#define QM_PLAY_EXPORTS(X)                                                                                   \
  X(GetTotalCardNumber)                                                                                      \
  X(OpenCard) X(CloseCard) X(GetVideoMode) X(InitialEndOfFilePlaybackEvent) X(CloseEndOfFilePlaybackEvent) \
  X(EnableMediaFilePlayback) X(DisableCapturedStreamPlayback) X(MediaNextOpen) X(MediaSwitch)              \
  X(MediaNextGetStatus) X(MediaGetTimeCode)

struct CardLibrary {
#define QM_PLAY_POINTER(name) decltype(&Norvane_Qm4400ruzplay_##name) name = nullptr;
  QM_PLAY_EXPORTS(QM_PLAY_POINTER)
#undef QM_PLAY_POINTER

  // Loads the library (it stays loaded) and binds every function; false with
  // the reason.
  bool Load(const std::string& path, std::string* error) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      *error = std::string("cannot load the card library: ") + dlerror();
      return false;
    }
#define QM_PLAY_BIND(name) \
  if (!Bind(handle, path, "Norvane_Qm4400ruzplay_" #name, &name, error)) return false;
    QM_PLAY_EXPORTS(QM_PLAY_BIND)
#undef QM_PLAY_BIND
    return true;
  }

 private:
  template <typename Function>
  static bool Bind(void* handle, const std::string& path, const char* symbol, Function* out, std::string* error) {
    *out = reinterpret_cast<Function>(dlsym(handle, symbol));
    if (*out == nullptr) *error = path + " has no " + symbol;
    return *out != nullptr;
  }
};
#undef QM_PLAY_EXPORTS

// The folder of this program, where the card library and its plug-ins lie.
std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = '\0';
  std::string folder(path);
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? "." : folder.substr(0, slash == 0 ? 1 : slash);
}

bool MakeFolder(const std::string& folder, std::string* error) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *error = folder + " is not a folder";
    return false;
  }
  if (access(folder.c_str(), W_OK | X_OK) != 0) {
    *error = "cannot write into " + folder + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Registers the renderer plug-ins of `folder` in the store this process uses;
// they stay loaded, as the card library creates its filters from them.
bool RegisterPlugins(const std::string& folder, std::string* error) {
  const char* named = std::getenv("QM_REGISTRY_DIR");
  if (named == nullptr || *named == '\0') {
    const std::string store = folder + "/" + kOwnStore;
    if (!MakeFolder(store, error)) return false;
    setenv("QM_REGISTRY_DIR", store.c_str(), 1);
  }
  for (const char* name : kPlugins) {
    const std::string path = folder + "/" + name;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      *error = std::string("cannot load the renderer plug-in: ") + dlerror();
      return false;
    }
    using RegisterServer = int32_t (*)();
    const auto registerServer = reinterpret_cast<RegisterServer>(dlsym(handle, "DllRegisterServer"));
    const int32_t result = registerServer ? registerServer() : -1;
    if (result < 0) {
      char text[32];
      std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(result));
      *error = "cannot register " + path + " in the registry store " + std::getenv("QM_REGISTRY_DIR") + " (" +
               text + ")";
      return false;
    }
  }
  return true;
}

// The media file must be a file this process can read.
bool CheckMediaFile(const std::string& path, std::string* error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  const bool folder = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  char byte = 0;
  const ssize_t n = folder ? 0 : read(fd, &byte, 1);
  const int readError = errno;
  close(fd);
  if (folder) {
    *error = path + " is a folder, not a media file";
    return false;
  }
  if (n < 0) {
    *error = "cannot read " + path + ": " + std::strerror(readError);
    return false;
  }
  if (n == 0) {
    *error = path + " is empty";
    return false;
  }
  return true;
}

std::string TimeCodeText(uint32_t packed) {
  char text[16];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u:%02u", packed >> 24, (packed >> 16) & 0xFF, (packed >> 8) & 0xFF,
                packed & 0xFF);
  return text;
}

// What the card's video output showed since the playback started, from its
// frame records (the card keeps the last 64: looked at every kPollMs).
class OutputCount {
 public:
  OutputCount(int card, double frameTicks) : card_(card), frameTicks_(frameTicks) {}

  // Counts the frames shown from now on; the repeats of the first two
  // seconds (the picture before the file's first, and that first picture
  // held while the file starts) are the start's.
  void Start() {
    const std::vector<FrameRecord> records = FrameRecords(card_, FrameRing::kVideoPlayback);
    if (!records.empty()) after_ = records.back().sequence + 1;
    refused_ = GetFrameRing(card_, FrameRing::kVideoPlayback).refused;
    startUntil_ = CardTime(card_) + kLoopWindowTicks;
  }

  void Look() {
    for (const FrameRecord& r : FrameRecords(card_, FrameRing::kVideoPlayback)) {
      if (r.sequence < after_ || (any_ && r.sequence <= last_.sequence)) continue;
      ++displayed;
      if (any_ && r.sequence == last_.sequence + 1) {
        Compare(last_, r);
      } else if (any_) {
        unseen += r.sequence - last_.sequence - 1;
      }
      last_ = r;
      any_ = true;
      frameTime = r.frameTime;
    }
    const uint64_t refused = GetFrameRing(card_, FrameRing::kVideoPlayback).refused;
    dropped += refused - refused_;
    refused_ = refused;
    // Repeats older than the window can no longer belong to a switch to come.
    const uint64_t now = CardTime(card_);
    while (!recentRepeats_.empty() && recentRepeats_.front() + kLoopWindowTicks < now) recentRepeats_.pop_front();
  }

  // A switch to the next copy seen at card time `ticks`: the repeats around
  // it are the loop point's.
  void SwitchSeen(uint64_t ticks) {
    ++loops;
    while (!recentRepeats_.empty() && recentRepeats_.back() + kLoopWindowTicks >= ticks) {
      ++repeatedAtLoops;
      recentRepeats_.pop_back();
    }
    loopUntil_ = ticks + kLoopWindowTicks;
  }

  uint64_t displayed = 0;
  uint64_t repeated = 0;
  uint64_t repeatedAtStart = 0;
  uint64_t repeatedAtLoops = 0;
  uint64_t dropped = 0;
  uint64_t uneven = 0;   // frame-time steps other than one frame
  uint64_t unseen = 0;   // frames shown between two looks that the card no longer kept
  uint64_t loops = 0;    // switches to the next copy
  uint64_t frameTime = 0;

 private:
  void Compare(const FrameRecord& before, const FrameRecord& r) {
    // Boundaries without a new frame: the card held its picture.
    const uint64_t boundaries = Frames(r.cardTime - before.cardTime);
    const uint64_t held = boundaries > 1 ? boundaries - 1 : 0;
    Repeated(held + (r.checksum == before.checksum ? 1 : 0), r.cardTime);
    const int64_t step = static_cast<int64_t>(r.frameTime - before.frameTime);
    if (std::fabs(static_cast<double>(step) - frameTicks_) >= 1.0) ++uneven;
    const uint64_t frames = step > 0 ? Frames(static_cast<uint64_t>(step)) : 0;
    if (frames > 1) dropped += frames - 1;
  }
  uint64_t Frames(uint64_t ticks) const {
    return static_cast<uint64_t>(std::llround(static_cast<double>(ticks) / frameTicks_));
  }
  void Repeated(uint64_t n, uint64_t ticks) {
    repeated += n;
    for (uint64_t i = 0; i < n; ++i) {
      if (ticks <= startUntil_) {
        ++repeatedAtStart;
      } else if (ticks <= loopUntil_) {
        ++repeatedAtLoops;
      } else {
        recentRepeats_.push_back(ticks);
      }
    }
  }

  int card_;
  double frameTicks_;
  uint64_t after_ = 0;  // the first sequence counted
  bool any_ = false;
  FrameRecord last_{};
  uint64_t refused_ = 0;
  uint64_t startUntil_ = 0;
  uint64_t loopUntil_ = 0;
  std::deque<uint64_t> recentRepeats_;
};

struct PlayArguments {
  int card = 0;
  std::string file;
  uint64_t seconds = 0;  // 0: until stopped
  std::string pictures;  // empty: no pictures
};

bool ParseArguments(int argc, char** argv, PlayArguments* a) {
  if (argc < 2) return false;
  uint64_t card = 0;
  if (!ParseNumber(argv[0], kMaxCards - 1, &card)) {
    std::fprintf(stderr, "qm_simcard: card 0-%d expected, not \"%s\"\n", kMaxCards - 1, argv[0]);
    return false;
  }
  a->card = static_cast<int>(card);
  a->file = argv[1];
  for (int i = 2; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return false;
    if (option == "--seconds") {
      if (!ParseNumber(argv[i + 1], 366ull * 24 * 3600, &a->seconds) || a->seconds == 0) {
        std::fprintf(stderr, "qm_simcard: --seconds takes a number of seconds, not \"%s\"\n", argv[i + 1]);
        return false;
      }
    } else if (option == "--pictures" && argv[i + 1][0] != '\0') {
      a->pictures = argv[i + 1];
    } else {
      return false;
    }
  }
  return true;
}

// One playback from the card's open to its close.
class Playback {
 public:
  Playback(CardLibrary& library, const PlayArguments& args, const char* stop)
      : api_(library),
        args_(args),
        stop_(stop),
        card_(static_cast<uint32_t>(args.card)),
        tty_(isatty(STDOUT_FILENO) == 1) {}

  int Run() {
    int count = 0;
    if (api_.GetTotalCardNumber(&count) != 1) count = 0;
    if (args_.card >= count) {
      Fail("there is no card " + std::to_string(args_.card) + " (" + std::to_string(count) + " card(s) found)");
      return 1;
    }
    if (api_.OpenCard(kOwnerMode, card_) != 1) {
      Fail("card " + std::to_string(args_.card) +
           " cannot be opened as its owner (another program may own it; see the card's log)");
      return 1;
    }
    opened_ = true;
    const int result = !Start() ? 1 : (StopRequested() ? 0 : Loop());
    return Close() ? result : 1;
  }

 private:
  // The end-of-file event, playback on and the captured input off, the first
  // copy switched to and the next one opened.
  bool Start() {
    const std::wstring eventName =
        L"qm_simcard-play-eof-" + std::to_wstring(args_.card) + L"-" + std::to_wstring(getpid());
    if (api_.InitialEndOfFilePlaybackEvent(eventName.c_str(), &libraryEvent_, card_) != 1 || !libraryEvent_) {
      libraryEvent_ = nullptr;
      return Failed("the card's end-of-file event cannot be made");
    }
    // The library's handle belongs to its own copy of the kernel layer; this
    // program waits on the event through its name.
    endOfFile_ = OpenEvent(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, eventName.c_str());
    if (!endOfFile_) return Failed("the card's end-of-file event cannot be opened");
    if (api_.EnableMediaFilePlayback(card_) != 1 || api_.DisableCapturedStreamPlayback(card_) != 1)
      return Failed("media-file playback cannot be switched on");
    uint32_t mode = 1;
    api_.GetVideoMode(&mode, card_);
    frameTicks_ = mode >= 1 ? 4000.0 : 10010.0 / 3.0;
    if (StopRequested()) return true;
    if (api_.MediaNextOpen(file_.c_str(), card_) != 1)
      return Failed(args_.file + " does not open for playback (see the card's log)");
    if (StopRequested()) return true;
    if (api_.MediaSwitch(card_) != 1) return Failed(args_.file + " does not start (see the card's log)");
    if (api_.MediaNextOpen(file_.c_str(), card_) != 1)
      return Failed("the next copy of " + args_.file + " does not open (see the card's log)");
    return true;
  }

  int Loop() {
    OutputCount count(args_.card, frameTicks_);
    count.Start();
    std::printf("card %d: playing %s in a loop as the card's owner (%s)\n", args_.card, args_.file.c_str(),
                args_.seconds ? ("for " + std::to_string(args_.seconds) + " s").c_str() : stop_);
    std::fflush(stdout);
    const Clock::time_point start = Clock::now();
    uint64_t second = 0;
    int result = 0;
    while (!StopRequested()) {
      if (WaitForSingleObject(endOfFile_, kPollMs) == WAIT_OBJECT_0 && !NextCopy(count)) {
        result = 1;
        break;
      }
      count.Look();
      const uint64_t elapsed =
          static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count());
      if (elapsed > second) {
        second = elapsed;
        Status(count);
      }
      if (args_.seconds && elapsed >= args_.seconds) break;
    }
    count.Look();
    EndStatusLine();
    seconds_ = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    summary_ = "displayed " + std::to_string(count.displayed) + "  repeated " + std::to_string(count.repeated) +
               " (" + std::to_string(count.repeatedAtStart) + " at the start, " +
               std::to_string(count.repeatedAtLoops) + " at the " + std::to_string(count.loops) +
               " loop points)  dropped " + std::to_string(count.dropped) + "  uneven frame times " +
               std::to_string(count.uneven);
    if (count.unseen) summary_ += "  not looked at " + std::to_string(count.unseen);
    return result;
  }

  // After the end-of-file event: the engine switched to the copy opened
  // before, and the next one is opened. When the automatic switch was not
  // made (the next channel still holds its file), the switch is asked for.
  bool NextCopy(OutputCount& count) {
    uint32_t nextOpen = 0;
    if (api_.MediaNextGetStatus(&nextOpen, card_) != 1) return Failed("the next channel cannot be asked");
    if (nextOpen != 0) {
      Say("card " + std::to_string(args_.card) + ": the automatic switch to the next copy was not made; switching");
      if (api_.MediaSwitch(card_) != 1) return Failed("the switch to the next copy failed (see the card's log)");
    }
    count.SwitchSeen(CardTime(args_.card));
    if (api_.MediaNextOpen(file_.c_str(), card_) != 1)
      return Failed("the next copy of " + args_.file + " does not open (see the card's log)");
    return true;
  }

  void Status(const OutputCount& count) {
    uint32_t position = 0;
    api_.MediaGetTimeCode(&position, card_);
    char line[256];
    std::snprintf(line, sizeof line,
                  "card %d  frame time %llu  displayed %llu  repeated %llu  dropped %llu  position %s", args_.card,
                  static_cast<unsigned long long>(count.frameTime), static_cast<unsigned long long>(count.displayed),
                  static_cast<unsigned long long>(count.repeated), static_cast<unsigned long long>(count.dropped),
                  TimeCodeText(position).c_str());
    if (tty_) {
      std::printf("\r%s\x1b[K", line);
      statusShown_ = true;
    } else {
      std::printf("%s\n", line);
    }
    std::fflush(stdout);
    if (args_.pictures.empty()) return;
    FrameRecord shown;
    const std::string path = args_.pictures + "/card" + std::to_string(args_.card) + "-";
    std::vector<uint8_t> frame;
    if (!ShownFrame(args_.card, FrameRing::kVideoPlayback, 0, &shown, &frame)) return;
    if (!WriteFramePng(path + std::to_string(shown.frameTime) + ".png", frame))
      Say("cannot write " + path + std::to_string(shown.frameTime) + ".png");
  }

  // A message while the playback runs: on a terminal below the status line.
  void Say(const std::string& text) {
    EndStatusLine();
    Fail(text);
  }
  void EndStatusLine() {
    if (!statusShown_) return;
    std::printf("\n");
    std::fflush(stdout);
    statusShown_ = false;
  }

  bool Close() {
    if (endOfFile_) CloseHandle(endOfFile_);
    endOfFile_ = nullptr;
    if (libraryEvent_) api_.CloseEndOfFilePlaybackEvent(libraryEvent_, card_);
    libraryEvent_ = nullptr;
    if (!opened_) return true;
    opened_ = false;
    if (api_.CloseCard(card_) != 1) {
      Fail("card " + std::to_string(args_.card) + " did not close cleanly (see the card's log)");
      return false;
    }
    if (!summary_.empty())
      std::printf("card %d: closed after %lld s  %s\n", args_.card, static_cast<long long>(seconds_),
                  summary_.c_str());
    std::fflush(stdout);
    return true;
  }

  bool Failed(const std::string& text) {
    Say(text);
    return false;
  }

  CardLibrary& api_;
  const PlayArguments& args_;
  const char* const stop_;
  const uint32_t card_;
  const std::wstring file_ = qmwin::FromUtf8(args_.file);
  const bool tty_;
  bool statusShown_ = false;  // the terminal's line holds a status line
  bool opened_ = false;
  void* libraryEvent_ = nullptr;
  HANDLE endOfFile_ = nullptr;
  double frameTicks_ = 4000.0;
  long long seconds_ = 0;
  std::string summary_;
};

}  // namespace

const char* PlayUsage() { return "qm_simcard play <card> <media file> [--seconds N] [--pictures DIR]"; }

int Play(int argc, char** argv) {
  PlayArguments args;
  if (!ParseArguments(argc, argv, &args)) {
    std::fprintf(stderr, "usage: %s\n", PlayUsage());
    return 2;
  }
  std::string error;
  if (!CheckMediaFile(args.file, &error) || (!args.pictures.empty() && !MakeFolder(args.pictures, &error))) {
    Fail(error);
    return 1;
  }
  const char* stop = InstallSignalHandlers();
  const std::string folder = ProgramFolder();
  CardLibrary library;
  if (!RegisterPlugins(folder, &error) || !library.Load(folder + "/" + kLibrary, &error)) {
    Fail(error);
    return 1;
  }
  Playback playback(library, args, stop);
  return playback.Run();
}

}  // namespace qmcard::tool
