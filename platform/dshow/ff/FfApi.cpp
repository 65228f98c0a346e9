// Loading FFmpeg through the library table, the version check, FFmpeg's log
// and the demuxer opens that keep media files from reaching anything else.
#include "platform/dshow/ff/FfApi.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dshow/Testing.h"
#include "platform/win/Kernel.h"
#include "platform/win/Library.h"

namespace qmdshow::ff {

namespace {

// One row for each function to load: the library it lives in, its exported name and a setter that
// casts the address to the type declared in FFmpeg's headers. The macro uses a single name for all
// three, so a table member must be called exactly like its function.
struct EntryPoint {
  FfLibrary library;
  const char* name;
  void (*store)(FfApi& api, FARPROC address);
};

#define QM_FF_ENTRY(library, name)                                                                      \
  {library, #name, [](FfApi& api, FARPROC address) { api.name = reinterpret_cast<decltype(&::name)>(address); }},
const EntryPoint kEntryPoints[] = {QM_FF_ENTRY_POINTS(QM_FF_ENTRY)};
#undef QM_FF_ENTRY

// The version a library reports through its own version function.
unsigned ReportedVersion(const FfApi& api, FfLibrary library) {
  // Needs a table whose entry points are already stored, because it calls through them. An unknown
  // library gives 0 here and -1 in HeaderMajorVersion.
  switch (library) {
    case kAvFormat: return api.avformat_version();
    case kAvCodec: return api.avcodec_version();
    case kAvUtil: return api.avutil_version();
    case kSwScale: return api.swscale_version();
    case kSwResample: return api.swresample_version();
    default: return 0;
  }
}

std::atomic<bool> g_forceMissing{false};
std::mutex g_testMutex;
std::optional<FfLoadOptions> g_testOptions;  // guarded by g_testMutex

// The table the whole module uses; null when the first load failed.
const FfApi* LoadedTable() {
  static FfApi table;
  // Runs once, even with several threads calling, and the outcome is kept: after a failed load
  // later calls get null without trying again.
  static const FfApi* const api = [] {
    std::string reason;
    if (!LoadFfApi(FfLoadOptions{}, &table, &reason)) {
      OutputDebugString(("ffmpeg: cannot be used, the FFmpeg-backed filters are unavailable: " + reason + "\n").c_str());
      return static_cast<const FfApi*>(nullptr);
    }
    // Installed only after a complete load, since the callback itself formats its text through
    // this table.
    table.av_log_set_callback(&FfLogCallback);
    return static_cast<const FfApi*>(&table);
  }();
  return api;
}

// Takes a level name in either case or a whole decimal number in FFmpeg's range. "40" gives 40;
// "40x" leaves text after the number and falls back to the warning level, as does a number out of
// range.
int LevelByName(const char* text) {
  static const struct {
    const char* name;
    int level;
  } kLevels[] = {{"quiet", AV_LOG_QUIET}, {"panic", AV_LOG_PANIC},     {"fatal", AV_LOG_FATAL},
                 {"error", AV_LOG_ERROR}, {"warning", AV_LOG_WARNING}, {"info", AV_LOG_INFO},
                 {"verbose", AV_LOG_VERBOSE}, {"debug", AV_LOG_DEBUG}, {"trace", AV_LOG_TRACE}};
  for (const auto& l : kLevels)
    if (strcasecmp(text, l.name) == 0) return l.level;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end != text && *end == '\0' && v >= AV_LOG_QUIET && v <= AV_LOG_TRACE) return static_cast<int>(v);
  return AV_LOG_WARNING;
}

// Keys a caller's demuxer options may not set: the open's own safety settings.
bool IsGuardedOption(const char* key) {
  return std::strcmp(key, "protocol_whitelist") == 0 || std::strcmp(key, "protocol_blacklist") == 0 ||
         std::strcmp(key, "format_whitelist") == 0;
}

// avformat_find_stream_info with every decoder it opens limited to
// kFfMaxPixels pictures.
int FindStreamInfo(const FfApi& api, AVFormatContext* c) {
  // FFmpeg expects one dictionary per stream, in stream order. With no streams yet, null is passed
  // in place of an empty array.
  std::vector<AVDictionary*> options(c->nb_streams, nullptr);
  int result = 0;
  for (AVDictionary*& o : options)
    if (result >= 0) result = api.av_dict_set_int(&o, "max_pixels", kFfMaxPixels, 0);
  if (result >= 0) result = api.avformat_find_stream_info(c, options.empty() ? nullptr : options.data());
  // Freed on failure too; entries that were never filled are still null, which av_dict_free
  // accepts.
  for (AVDictionary*& o : options) api.av_dict_free(&o);
  return result;
}

}  // namespace

// These majors are fixed when the module is built, and LoadFfApi compares them with what the
// loaded libraries report.
int HeaderMajorVersion(FfLibrary library) {
  switch (library) {
    case kAvFormat: return LIBAVFORMAT_VERSION_MAJOR;
    case kAvCodec: return LIBAVCODEC_VERSION_MAJOR;
    case kAvUtil: return LIBAVUTIL_VERSION_MAJOR;
    case kSwScale: return LIBSWSCALE_VERSION_MAJOR;
    case kSwResample: return LIBSWRESAMPLE_VERSION_MAJOR;
    default: return -1;
  }
}

bool LoadFfApi(const FfLoadOptions& options, FfApi* api, std::string* reason) {
  std::string ignored;
  if (!reason) reason = &ignored;
  if (!api) {
    *reason = "no table";
    return false;
  }
  // Filled locally and copied out only at the very end, so a failed load leaves the caller's table
  // untouched.
  FfApi loaded;
  HMODULE modules[kFfLibraryCount] = {};
  for (int i = 0; i < kFfLibraryCount; ++i) {
    const char* name = options.libraries[i] ? options.libraries[i] : "";
    modules[i] = LoadLibrary(name);
    if (!modules[i]) {
      *reason = std::string("cannot load \"") + name + "\" (" + qmwin::LinuxLibraryName(name) + ")";
      return false;
    }
  }
  // Resolved before the version check, because the version functions are themselves entry points
  // in this table.
  for (const EntryPoint& e : kEntryPoints) {
    const char* symbol = e.name;
    // Lets the options have one function looked up under another name, for instance a name that
    // does not exist, to bring about the missing entry point failure.
    if (!options.replaceSymbol.empty() && options.replaceSymbol == e.name) symbol = options.replacementSymbol.c_str();
    FARPROC address = GetProcAddress(modules[e.library], symbol);
    if (!address) {
      *reason = std::string("\"") + options.libraries[e.library] + "\" has no entry point " + symbol;
      return false;
    }
    e.store(loaded, address);
  }
  for (int i = 0; i < kFfLibraryCount; ++i) {
    auto library = static_cast<FfLibrary>(i);
    // FFmpeg packs the major version above the lower 16 bits: 0x00050203 shifts down to 5, and an
    // offset of 1 makes it count as 6. Anything but an exact match is refused, since structure
    // layouts may change between majors.
    int major = static_cast<int>(ReportedVersion(loaded, library) >> 16) + options.majorVersionOffset[i];
    if (major != HeaderMajorVersion(library)) {
      // (snprintf: std::to_string would export a unique symbol from the card library)
      char text[160];
      std::snprintf(text, sizeof text, "\"%s\" has major version %d, built for %d", options.libraries[i], major,
                    HeaderMajorVersion(library));
      *reason = text;
      return false;
    }
  }
  *api = loaded;
  return true;
}

void SetFfLoadOptionsForTesting(const FfLoadOptions* options) {
  std::lock_guard<std::mutex> lock(g_testMutex);
  if (options)
    g_testOptions = *options;
  else
    g_testOptions.reset();
}

// The forced absence is checked first, then the test options, then the shared table. Test options
// are tried anew on each call and only decide between failure and success; on success the caller
// still gets the shared table, not the trial one.
const FfApi* Ffmpeg() {
  if (g_forceMissing.load()) return nullptr;
  {
    std::lock_guard<std::mutex> lock(g_testMutex);
    if (g_testOptions) {
      FfApi attempt;
      std::string reason;
      if (!LoadFfApi(*g_testOptions, &attempt, &reason)) {
        OutputDebugString(("ffmpeg: cannot be used, the FFmpeg-backed filters are unavailable: " + reason + "\n").c_str());
        return nullptr;
      }
    }
  }
  return LoadedTable();
}

HRESULT RequireFfmpeg(const FfApi** api) {
  if (!api) return E_POINTER;
  *api = Ffmpeg();
  return *api ? S_OK : E_FAIL;
}

// FFmpeg is looked for when an object is created, not when the class is listed. A class therefore
// stays registered without FFmpeg, and creating it gives E_FAIL.
qmcom::BuiltinFactory FfBackedFactory(FfCreate create) {
  return [create](IUnknown* outer, REFIID riid, void** ppv) -> HRESULT {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!create) return E_FAIL;
    return qmcom::Guarded([&] {
      const FfApi* api = nullptr;
      if (FAILED(RequireFfmpeg(&api))) return E_FAIL;
      // The table has static lifetime, so the created object may keep the reference.
      return create(*api, outer, riid, ppv);
    });
  };
}

namespace {
std::mutex g_classMutex;
std::vector<CLSID>& BackedIds() {
  // Made on first use, so a class described during static initialisation already finds the list.
  // Callers hold g_classMutex.
  static std::vector<CLSID> ids;
  return ids;
}
}  // namespace

qmcom::BuiltinClass FfBackedClass(REFCLSID clsid, const wchar_t* name, FfCreate create, DWORD merit,
                                  std::vector<qmcom::BuiltinMediaType> inputs,
                                  std::vector<qmcom::BuiltinMediaType> outputs) {
  {
    std::lock_guard<std::mutex> lock(g_classMutex);
    std::vector<CLSID>& ids = BackedIds();
    bool known = false;
    // An id is recorded once, even if its class is described several times.
    for (const CLSID& id : ids) known = known || id == clsid;
    if (!known) ids.push_back(clsid);
  }
  qmcom::BuiltinClass c;
  c.clsid = clsid;
  c.name = name ? name : L"";
  c.create = FfBackedFactory(create);
  c.merit = merit;
  c.category = CLSID_LegacyAmFilterCategory;
  c.inputs = std::move(inputs);
  c.outputs = std::move(outputs);
  return c;
}

std::vector<CLSID> FfBackedClassIds() {
  std::lock_guard<std::mutex> lock(g_classMutex);
  // The copy is made while the lock is held, so the caller can walk it freely afterwards.
  return BackedIds();
}

// ---------------------------------------------------------------- input safety

AVIOContext* NewReadIo(const FfApi& api, void* opaque, FfReadFn read, FfSeekFn seek) {
  if (!read) return nullptr;
  // The buffer has to come from FFmpeg's own allocator, because FFmpeg may free or replace it
  // later.
  auto* buffer = static_cast<unsigned char*>(api.av_malloc(kFfIoBufferSize));
  if (!buffer) return nullptr;
  AVIOContext* io = api.avio_alloc_context(buffer, kFfIoBufferSize, 0, opaque, read, nullptr, seek);
  // Until the context exists the buffer still belongs to this function.
  if (!io) api.av_free(buffer);
  return io;
}

void FreeReadIo(const FfApi& api, AVIOContext** io) {
  if (!io || !*io) return;
  // avio_context_free does not free the buffer. It is reached through the context because FFmpeg
  // may have swapped the one NewReadIo allocated.
  api.av_freep(&(*io)->buffer);
  api.avio_context_free(io);
}

// Tries the listed formats in order on one input, or probes when none is named, and returns the
// first context that opens and passes stream analysis. On failure *ctx is null and the result is
// that of the last attempt. The io stays the caller's in either case.
int OpenDemuxer(const FfApi& api, AVIOContext* io, const char* formats, const char* formatWhitelist,
                const FfDemuxLimits& limits, AVDictionary* extra, AVFormatContext** ctx) {
  if (!ctx) return AVERROR(EINVAL);
  *ctx = nullptr;
  if (!io) return AVERROR(EINVAL);
  const char* whitelist = (formatWhitelist && *formatWhitelist) ? formatWhitelist : kGenericFormatWhitelist;

  std::vector<std::string> names;
  if (formats && *formats) {
    std::string list = formats;
    size_t at = 0;
    // Splits at commas and skips empty parts: "mov,,mp3" yields "mov" and "mp3". At the end of the
    // text, at moves one past its size, which ends the loop.
    while (at <= list.size()) {
      size_t comma = list.find(',', at);
      if (comma == std::string::npos) comma = list.size();
      if (comma > at) names.push_back(list.substr(at, comma - at));
      at = comma + 1;
    }
  }
  // A single empty name gives one round with a null format, which leaves the choice to FFmpeg.
  if (names.empty()) names.emplace_back();  // probe

  int result = AVERROR_INVALIDDATA;
  for (size_t i = 0; i < names.size(); ++i) {
    const AVInputFormat* format = nullptr;
    if (!names[i].empty()) {
      format = api.av_find_input_format(names[i].c_str());
      if (!format) {
        result = AVERROR_DEMUXER_NOT_FOUND;
        continue;
      }
    }
    // An earlier attempt may have moved the read position. If the input cannot seek, the earlier
    // error is returned, as a second try would start in the middle of the data.
    if (i > 0 && api.avio_seek(io, 0, SEEK_SET) < 0) return result;  // cannot rewind for another try
    AVFormatContext* c = api.avformat_alloc_context();
    if (!c) return AVERROR(ENOMEM);
    c->pb = io;
    // Marks the io as the caller's, so closing the context does not close it and a further attempt
    // can use it again.
    c->flags |= AVFMT_FLAG_CUSTOM_IO;
    c->probesize = limits.probesize;
    c->max_analyze_duration = limits.analyzeduration;
    AVDictionary* options = nullptr;
    for (const AVDictionaryEntry* e = nullptr; (e = api.av_dict_get(extra, "", e, AV_DICT_IGNORE_SUFFIX));)
      if (!IsGuardedOption(e->key)) api.av_dict_set(&options, e->key, e->value, 0);
    // Set last, so that nothing above replaces them.
    int set = api.av_dict_set(&options, "protocol_whitelist", "", 0);
    if (set >= 0) set = api.av_dict_set(&options, "format_whitelist", whitelist, 0);
    if (set < 0) {
      api.av_dict_free(&options);
      api.avformat_free_context(c);
      return set;
    }
    result = api.avformat_open_input(&c, "", format, &options);  // frees c on failure
    // The open leaves the options it did not use in the dictionary, so it is freed on success as
    // well.
    api.av_dict_free(&options);
    if (result < 0) continue;
    if (!c->protocol_whitelist || *c->protocol_whitelist) {
      // The option did not take: never run a demuxer that could open other inputs.
      api.avformat_close_input(&c);
      return AVERROR(EPERM);
    }
    // Gives the caller a chance to adjust the opened context before analysis starts reading
    // packets and opening decoders.
    if (limits.beforeAnalysis) limits.beforeAnalysis(c, limits.beforeAnalysisOpaque);
    result = FindStreamInfo(api, c);
    if (result < 0) {
      api.avformat_close_input(&c);
      continue;
    }
    *ctx = c;
    return 0;
  }
  return result;
}

void CloseDemuxer(const FfApi& api, AVFormatContext** ctx, AVIOContext** io) {
  // The context goes first, since it still points to the io while it is being closed.
  if (ctx && *ctx) api.avformat_close_input(ctx);
  FreeReadIo(api, io);
}

std::string FfError(const FfApi& api, int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // A code FFmpeg has no text for is shown by its number instead.
  if (api.av_strerror(error, text, sizeof text) < 0) std::snprintf(text, sizeof text, "error %d", error);
  return text;
}

// ---------------------------------------------------------------- logging

int FfLogThreshold() {
  const char* env = std::getenv("QM_FFMPEG_LOG");
  int level = (env && *env) ? LevelByName(env) : AV_LOG_WARNING;
  // The variable adds detail; warnings and errors always reach the output.
  return level > AV_LOG_WARNING ? level : AV_LOG_WARNING;
}

void FfLogCallback(void* avcl, int level, const char* fmt, va_list args) {
  if (!fmt || (level & 0xFF) > FfLogThreshold()) return;  // the bits above carry colours
  const FfApi* api = LoadedTable();
  if (!api) return;
  // FFmpeg may give a line in several calls: gather it per thread.
  thread_local int printPrefix = 1;
  thread_local std::string pending;
  char line[1024];
  va_list copy;
  // Formatting uses up an argument list, so it works on a copy and leaves the caller's list
  // usable.
  va_copy(copy, args);
  int n = api->av_log_format_line2(avcl, level, fmt, copy, line, sizeof line, &printPrefix);
  va_end(copy);
  if (n < 0) return;
  pending += line;  // a longer message is cut at the buffer's size
  // Text goes out at a line end or once it grows past 4096 characters. Four pieces of 1023 make
  // 4092 and are still held; a fifth brings 5115, which is written with a line end added.
  if (!pending.empty() && (pending.back() == '\n' || pending.size() > 4096)) {
    if (pending.back() != '\n') pending += '\n';
    OutputDebugString(("ffmpeg: " + pending).c_str());
    pending.clear();
  }
}

}  // namespace qmdshow::ff

namespace qmdshow::testing {
// Affects later Ffmpeg() calls only. Tables already handed out keep working, and clearing the flag
// brings the shared table back.
void ForceFfmpegMissing(bool missing) { ff::g_forceMissing.store(missing); }
}  // namespace qmdshow::testing
