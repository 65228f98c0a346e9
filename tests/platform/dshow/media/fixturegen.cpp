// qm_fixturegen: makes the media fixtures that the ffmpeg command cannot.
//   qm_fixturegen cdxa IN.mpg OUT.dat   wraps an MPEG-1 stream into RIFF CDXA
//                                       sectors, as a Video CD's .dat file
//   qm_fixturegen dvdsub IN.vob OUT.vob adds two DVD sub-picture streams
//                                       (0x20, 0x21) to a VOB, each one
//                                       bitmap shown from 0.5 s to 3.5 s
//   qm_fixturegen pulldown IN.m2v OUT.m2v
//                                       turns a 24000/1001 progressive MPEG-2
//                                       elementary stream into soft telecine
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kSectorSize = 2352;
constexpr size_t kSectorData = 2324;  // mode 2 form 2 user data

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }
uint8_t Bcd(unsigned v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

bool ReadFile(const char* path, std::vector<uint8_t>* data) {
  FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "qm_fixturegen: cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data->insert(data->end(), buffer, buffer + n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) std::fprintf(stderr, "qm_fixturegen: cannot read %s\n", path);
  return ok;
}

bool WriteFile(const char* path, const std::vector<uint8_t>& data) {
  FILE* f = std::fopen(path, "wb");
  if (!f) {
    std::fprintf(stderr, "qm_fixturegen: cannot create %s: %s\n", path, std::strerror(errno));
    return false;
  }
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  ok = (std::fclose(f) == 0) && ok;
  if (!ok) std::fprintf(stderr, "qm_fixturegen: cannot write %s\n", path);
  return ok;
}

// RIFF "CDXA": a 44-byte header (RIFF, CDXA, a 16-byte "fmt " chunk, "data"),
// then one 2,352-byte raw sector per 2,324 bytes of the stream: 12 sync bytes,
// the 4-byte header (minute, second, frame in BCD from 00:02:00, mode 2), the
// 8-byte subheader (form 2, real-time video), the data (the last sector padded
// with zeros) and 4 EDC bytes (0: no EDC in form 2).
int Cdxa(const char* in, const char* out) {
  std::vector<uint8_t> stream;
  if (!ReadFile(in, &stream)) return 1;
  if (stream.empty()) {
    std::fprintf(stderr, "qm_fixturegen: %s is empty\n", in);
    return 1;
  }
  size_t sectors = (stream.size() + kSectorData - 1) / kSectorData;
  uint64_t dataBytes = static_cast<uint64_t>(sectors) * kSectorSize;
  if (dataBytes + 36 > 0xFFFFFFFFu) {
    std::fprintf(stderr, "qm_fixturegen: %s is too large for a CDXA file\n", in);
    return 1;
  }
  std::vector<uint8_t> file;
  file.reserve(44 + dataBytes);
  PutTag(file, "RIFF");
  PutLe32(file, static_cast<uint32_t>(36 + dataBytes));
  PutTag(file, "CDXA");
  PutTag(file, "fmt ");
  PutLe32(file, 16);
  // The CD-XA file attributes: owner ids 0, attributes 0x1555 (mode 2 form 2
  // interleaved), signature "XA", file number 1, reserved.
  const uint8_t fmt[16] = {0, 0, 0, 0, 0x15, 0x55, 'X', 'A', 1, 0, 0, 0, 0, 0, 0, 0};
  file.insert(file.end(), fmt, fmt + 16);
  PutTag(file, "data");
  PutLe32(file, static_cast<uint32_t>(dataBytes));
  for (size_t s = 0; s < sectors; ++s) {
    size_t at = file.size();
    file.resize(at + kSectorSize, 0);
    uint8_t* sector = &file[at];
    sector[0] = 0x00;
    std::memset(sector + 1, 0xFF, 10);
    sector[11] = 0x00;
    unsigned address = static_cast<unsigned>(s) + 150;  // 2 s of lead-in
    sector[12] = Bcd(address / (75 * 60));
    sector[13] = Bcd((address / 75) % 60);
    sector[14] = Bcd(address % 75);
    sector[15] = 2;
    const uint8_t sub[4] = {1, 1, 0x62, 0x0F};  // file 1, channel 1, form 2 real-time video
    std::memcpy(sector + 16, sub, 4);
    std::memcpy(sector + 20, sub, 4);
    size_t n = std::min(kSectorData, stream.size() - s * kSectorData);
    std::memcpy(sector + 24, stream.data() + s * kSectorData, n);
  }
  return WriteFile(out, file) ? 0 : 1;
}

// ---------------------------------------------------------------- dvdsub
constexpr size_t kPackSize = 2048;  // a DVD pack

// The sub-picture bitmaps: 64 x 16 pixels, the upper 8 lines pixel value 1,
// the lower 8 lines pixel value 2; value 1 shows palette entry 1, value 2
// entry 9 (so a palette whose first half and second half differ shows two
// colours). Stream 0x20 sits at (100, 400), stream 0x21 at (500, 100).
constexpr int kSpuWidth = 64;
constexpr int kSpuHeight = 16;
// Display: from the packet's time for 263 x 1024 / 90,000 s (2.992 s).
constexpr uint16_t kSpuStopDelay = 263;

void PutBe16(std::vector<uint8_t>& out, unsigned v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// One sub-picture unit: the run-length coded fields (each line one "fill to
// the end of the line" code), then two display control sequences (start with
// palette, contrast, area and field offsets; stop).
std::vector<uint8_t> MakeSpu(int x, int y) {
  std::vector<uint8_t> spu(4, 0);
  auto field = [&](int first) {
    for (int row = first; row < kSpuHeight; row += 2) PutBe16(spu, row < kSpuHeight / 2 ? 1 : 2);
  };
  const unsigned top = static_cast<unsigned>(spu.size());
  field(0);
  const unsigned bottom = static_cast<unsigned>(spu.size());
  field(1);
  const unsigned control = static_cast<unsigned>(spu.size());
  const unsigned second = control + 24;
  PutBe16(spu, 0);  // at once
  PutBe16(spu, second);
  spu.push_back(0x01);  // start display
  spu.push_back(0x03);  // palette: values 3, 2, 1, 0 -> entries 0, 9, 1, 0
  spu.push_back(0x09);
  spu.push_back(0x10);
  spu.push_back(0x04);  // contrast: values 1 and 2 opaque, 0 and 3 transparent
  spu.push_back(0x0F);
  spu.push_back(0xF0);
  const unsigned x2 = static_cast<unsigned>(x + kSpuWidth - 1), y2 = static_cast<unsigned>(y + kSpuHeight - 1);
  const unsigned x1 = static_cast<unsigned>(x), y1 = static_cast<unsigned>(y);
  const uint8_t area[7] = {0x05,
                           static_cast<uint8_t>(x1 >> 4),
                           static_cast<uint8_t>(((x1 & 0xF) << 4) | (x2 >> 8)),
                           static_cast<uint8_t>(x2),
                           static_cast<uint8_t>(y1 >> 4),
                           static_cast<uint8_t>(((y1 & 0xF) << 4) | (y2 >> 8)),
                           static_cast<uint8_t>(y2)};
  spu.insert(spu.end(), area, area + 7);
  spu.push_back(0x06);
  PutBe16(spu, top);
  PutBe16(spu, bottom);
  spu.push_back(0xFF);
  if (spu.size() != second) return {};
  PutBe16(spu, kSpuStopDelay);
  PutBe16(spu, second);  // the last sequence points at itself
  spu.push_back(0x02);   // stop display
  spu.push_back(0xFF);
  spu[0] = static_cast<uint8_t>(spu.size() >> 8);
  spu[1] = static_cast<uint8_t>(spu.size());
  spu[2] = static_cast<uint8_t>(control >> 8);
  spu[3] = static_cast<uint8_t>(control);
  return spu;
}

// The size of an MPEG-2 pack header (with its stuffing), 0 when there is none.
size_t PackHeaderSize(const uint8_t* p, size_t n) {
  if (n < 14 || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xBA || (p[4] & 0xC0) != 0x40) return 0;
  size_t size = 14 + (p[13] & 7);
  return size <= n ? size : 0;
}

// The smallest PTS of the pack's PES packets (video, audio, private stream 1), or -1.
int64_t PackMinPts(const uint8_t* p, size_t n) {
  int64_t best = -1;
  size_t at = PackHeaderSize(p, n);
  while (at != 0 && at + 6 <= n && p[at] == 0 && p[at + 1] == 0 && p[at + 2] == 1) {
    uint8_t id = p[at + 3];
    size_t length = (static_cast<size_t>(p[at + 4]) << 8) | p[at + 5];
    bool pes = id == 0xBD || (id >= 0xC0 && id <= 0xEF);
    if (pes && at + 14 <= n && (p[at + 7] & 0x80)) {
      const uint8_t* t = p + at + 9;
      int64_t pts = (static_cast<int64_t>(t[0] & 0x0E) << 29) | (static_cast<int64_t>(t[1]) << 22) |
                    (static_cast<int64_t>(t[2] & 0xFE) << 14) | (static_cast<int64_t>(t[3]) << 7) | (t[4] >> 1);
      if (best < 0 || pts < best) best = pts;
    }
    at += 6 + length;
  }
  return best;
}

// A pack holding one sub-picture unit for sub-stream `id` at `pts`: the pack
// header of `model`, the private-stream-1 PES, then a padding stream.
bool MakeSpuPack(const uint8_t* model, uint8_t id, int64_t pts, const std::vector<uint8_t>& spu,
                 std::vector<uint8_t>* pack) {
  size_t header = PackHeaderSize(model, kPackSize);
  pack->assign(model, model + header);
  size_t pesLength = 3 + 5 + 1 + spu.size();
  const uint8_t pes[4] = {0, 0, 1, 0xBD};
  pack->insert(pack->end(), pes, pes + 4);
  PutBe16(*pack, static_cast<unsigned>(pesLength));
  pack->push_back(0x81);  // MPEG-2 PES, original
  pack->push_back(0x80);  // PTS only
  pack->push_back(5);
  pack->push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
  pack->push_back(static_cast<uint8_t>(pts >> 22));
  pack->push_back(static_cast<uint8_t>(0x01 | ((pts >> 14) & 0xFE)));
  pack->push_back(static_cast<uint8_t>(pts >> 7));
  pack->push_back(static_cast<uint8_t>(0x01 | ((pts << 1) & 0xFE)));
  pack->push_back(id);
  pack->insert(pack->end(), spu.begin(), spu.end());
  if (pack->size() + 6 > kPackSize) return false;
  size_t padding = kPackSize - pack->size() - 6;
  const uint8_t start[4] = {0, 0, 1, 0xBE};
  pack->insert(pack->end(), start, start + 4);
  PutBe16(*pack, static_cast<unsigned>(padding));
  pack->insert(pack->end(), padding, 0xFF);
  return pack->size() == kPackSize;
}

// Reads a VOB of 2,048-byte packs (FFmpeg's "dvd" muxer), takes the earliest
// PTS as the start, and inserts after the first pack one pack per sub-picture
// stream, stamped start + 0.5 s.
int DvdSub(const char* in, const char* out) {
  std::vector<uint8_t> vob;
  if (!ReadFile(in, &vob)) return 1;
  if (vob.size() < 2 * kPackSize || vob.size() % kPackSize != 0) {
    std::fprintf(stderr, "qm_fixturegen: %s is not a VOB of 2048-byte packs\n", in);
    return 1;
  }
  size_t packs = vob.size() / kPackSize;
  int64_t origin = -1;
  for (size_t i = 0; i < packs; ++i) {
    const uint8_t* p = &vob[i * kPackSize];
    if (PackHeaderSize(p, kPackSize) == 0) {
      std::fprintf(stderr, "qm_fixturegen: %s: pack %zu has no MPEG-2 pack header\n", in, i);
      return 1;
    }
    int64_t pts = PackMinPts(p, kPackSize);
    if (pts >= 0 && (origin < 0 || pts < origin)) origin = pts;
  }
  if (origin < 0) {
    std::fprintf(stderr, "qm_fixturegen: %s has no time stamps\n", in);
    return 1;
  }
  const int64_t pts = origin + 45000;  // 0.5 s at 90 kHz
  struct Stream {
    uint8_t id;
    int x, y;
  };
  const Stream streams[] = {{0x20, 100, 400}, {0x21, 500, 100}};
  std::vector<uint8_t> file(vob.begin(), vob.begin() + kPackSize);
  for (const Stream& s : streams) {
    std::vector<uint8_t> spu = MakeSpu(s.x, s.y), pack;
    if (spu.empty() || !MakeSpuPack(&vob[kPackSize], s.id, pts, spu, &pack)) {
      std::fprintf(stderr, "qm_fixturegen: cannot build the sub-picture pack\n");
      return 1;
    }
    file.insert(file.end(), pack.begin(), pack.end());
  }
  file.insert(file.end(), vob.begin() + kPackSize, vob.end());
  return WriteFile(out, file) ? 0 : 1;
}

// ---------------------------------------------------------------- pulldown
// Soft telecine: the sequence header declares 30000/1001 (frame_rate_code 4),
// the sequence extension an interlaced sequence, and every picture coding
// extension carries the 3:2 pattern in display order: top first with a
// repeated field, bottom first, bottom first repeated, top first (10 fields
// for 4 pictures), each picture progressive.
int Pulldown(const char* in, const char* out) {
  std::vector<uint8_t> es;
  if (!ReadFile(in, &es)) return 1;
  int sequences = 0, pictures = 0;
  int64_t gopBase = 0, gopCount = 0, display = -1;
  for (size_t i = 0; i + 9 <= es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    uint8_t* p = &es[i];
    switch (p[3]) {
      case 0xB3:  // sequence header
        if ((p[7] & 0x0F) != 1) {
          std::fprintf(stderr, "qm_fixturegen: %s is not at 24000/1001 frames per second\n", in);
          return 1;
        }
        p[7] = static_cast<uint8_t>((p[7] & 0xF0) | 4);
        ++sequences;
        break;
      case 0xB8:  // group of pictures: temporal references start again
        gopBase += gopCount;
        gopCount = 0;
        break;
      case 0x00: {  // picture header
        int64_t temporal = (static_cast<int64_t>(p[4]) << 2) | (p[5] >> 6);
        display = gopBase + temporal;
        ++gopCount;
        ++pictures;
        break;
      }
      case 0xB5:
        if ((p[4] >> 4) == 1) {
          p[5] = static_cast<uint8_t>(p[5] & ~0x08);  // progressive_sequence 0
        } else if ((p[4] >> 4) == 8 && display >= 0) {
          static const uint8_t kPattern[4] = {0x82, 0x00, 0x02, 0x80};  // top_field_first 0x80, repeat 0x02
          p[7] = static_cast<uint8_t>((p[7] & ~0x82) | kPattern[display % 4]);
          p[8] = static_cast<uint8_t>(p[8] | 0x80);  // progressive_frame
          if ((p[6] & 3) != 3) {
            std::fprintf(stderr, "qm_fixturegen: %s has field pictures\n", in);
            return 1;
          }
        }
        break;
      default:
        break;
    }
  }
  if (sequences == 0 || pictures == 0) {
    std::fprintf(stderr, "qm_fixturegen: %s is no MPEG-2 video elementary stream\n", in);
    return 1;
  }
  return WriteFile(out, es) ? 0 : 1;
}

// tspace IN.ts OUT.feed RATE [LENGTH]: a packet-paced feed for the TS Source
// tests. The file is a 24-byte header (the magic "QMTSFEED", then little-endian
// u32 packet length, u32 packets per second, u64 packet count) and the
// packets of IN.ts (resynchronised on 0x47 every 188 bytes) each stored in
// LENGTH bytes (188, or 204 with 16 check bytes 0xFF after each packet). The
// tests' fake feed serves them at RATE packets per second.
struct TsFeedHeader {
  char magic[8];
  uint32_t packetLength;
  uint32_t packetsPerSecond;
  uint64_t packetCount;
};
static_assert(sizeof(TsFeedHeader) == 24, "the feed header is 24 bytes");

int TsSpace(int argc, char** argv) {
  const char* in = argv[2];
  const char* out = argv[3];
  // A decimal number, or 0 for anything else.
  auto number = [](const char* text) -> unsigned long {
    unsigned long v = 0;
    for (const char* c = text; *c; ++c) {
      if (*c < '0' || *c > '9' || v > 100000000) return 0;
      v = v * 10 + static_cast<unsigned long>(*c - '0');
    }
    return v;
  };
  unsigned long rate = number(argv[4]);
  if (rate == 0 || rate > 10000000) {
    std::fprintf(stderr, "qm_fixturegen: bad packet rate %s\n", argv[4]);
    return 2;
  }
  unsigned long length = 188;
  if (argc == 6) {
    length = number(argv[5]);
    if (length != 188 && length != 204) {
      std::fprintf(stderr, "qm_fixturegen: packet length must be 188 or 204, not %s\n", argv[5]);
      return 2;
    }
  }
  std::vector<uint8_t> ts;
  if (!ReadFile(in, &ts)) return 1;
  std::vector<uint8_t> packets;
  uint64_t count = 0;
  for (size_t at = 0; at + 188 <= ts.size();) {
    if (ts[at] != 0x47) {
      ++at;  // lost sync: look for the next packet start
      continue;
    }
    packets.insert(packets.end(), ts.begin() + static_cast<long>(at),
                   ts.begin() + static_cast<long>(at + 188));
    packets.insert(packets.end(), length - 188, 0xFF);
    ++count;
    at += 188;
  }
  if (count == 0) {
    std::fprintf(stderr, "qm_fixturegen: %s holds no transport-stream packets\n", in);
    return 1;
  }
  TsFeedHeader header{};
  std::memcpy(header.magic, "QMTSFEED", 8);
  header.packetLength = static_cast<uint32_t>(length);
  header.packetsPerSecond = static_cast<uint32_t>(rate);
  header.packetCount = count;
  std::vector<uint8_t> file;
  file.reserve(sizeof header + packets.size());
  file.insert(file.end(), header.magic, header.magic + 8);
  PutLe32(file, header.packetLength);
  PutLe32(file, header.packetsPerSecond);
  PutLe32(file, static_cast<uint32_t>(count));
  PutLe32(file, static_cast<uint32_t>(count >> 32));
  file.insert(file.end(), packets.begin(), packets.end());
  return WriteFile(out, file) ? 0 : 1;
}

int Usage() {
  std::fprintf(stderr, "usage: qm_fixturegen cdxa IN.mpg OUT.dat\n       qm_fixturegen dvdsub IN.vob OUT.vob\n"
                       "       qm_fixturegen pulldown IN.m2v OUT.m2v\n"
                       "       qm_fixturegen tspace IN.ts OUT.feed RATE [188|204]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "cdxa" && argc == 4) return Cdxa(argv[2], argv[3]);
  if (command == "dvdsub" && argc == 4) return DvdSub(argv[2], argv[3]);
  if (command == "pulldown" && argc == 4) return Pulldown(argv[2], argv[3]);
  if (command == "tspace" && (argc == 5 || argc == 6)) return TsSpace(argc, argv);
  return Usage();
}
