// What ffprobe says of the programs of a transport-stream file
// (-show_programs with the streams of each program), read from its flat
// output into plain records.
#pragma once

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/CommandOutput.h"

namespace probetest {

// A field keeps its default when ffprobe prints no such entry for the stream: an audio stream, for
// instance, stays at width 0 and height 0.
struct ProbedStream {
  int pid = -1;
  std::string codec, type, aspect, rate, pixelFormat, fieldOrder;
  int width = 0, height = 0, sampleRate = 0;
};

struct ProbedProgram {
  int number = -1, pmtPid = -1, pcrPid = -1;
  std::vector<ProbedStream> streams;
};

// Takes off one pair of double quotes, and only when both ends have one. The length check keeps a
// lone quote character from counting as both ends.
inline std::string Unquoted(std::string v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// The programs in ffprobe's order; empty when ffprobe could not read the file.
inline std::vector<ProbedProgram> ProbePrograms(const std::string& path) {
  // The path stands between single quotes in a shell command, so it may hold blanks but no single
  // quote.
  const std::string text = qmtest::CommandOutput(
      "ffprobe -v error -show_entries "
      "program=program_num,pmt_pid,pcr_pid:program_stream=id,codec_name,codec_type,width,height,"
      "display_aspect_ratio,r_frame_rate,pix_fmt,field_order,sample_rate -of flat '" +
      path + "' 2>/dev/null");
  // Both maps are keyed by ffprobe's own index, not by program number or PID, so lines that belong
  // together meet whatever their order and the records come out sorted by index.
  std::map<int, ProbedProgram> programs;
  std::map<int, std::map<int, ProbedStream>> streams;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::string prefix = "programs.program.";
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(prefix.size(), eq - prefix.size());
    const std::string value = Unquoted(line.substr(eq + 1));
    const int program = std::atoi(key.c_str());
    // For programs.program.0.streams.stream.1.width the key was cut to 0.streams.stream.1.width.
    // atoi stops at the dot and gives program 0; what follows that dot is then matched, and the
    // stream part is taken apart the same way.
    key = key.substr(key.find('.') + 1);
    ProbedProgram& p = programs[program];
    const std::string streamPrefix = "streams.stream.";
    if (key.compare(0, streamPrefix.size(), streamPrefix) == 0) {
      key = key.substr(streamPrefix.size());
      const int index = std::atoi(key.c_str());
      key = key.substr(key.find('.') + 1);
      ProbedStream& s = streams[program][index];
      // The stream id is read as hexadecimal, with or without 0x in front, while the PIDs of the
      // program itself are read as decimal.
      if (key == "id") s.pid = static_cast<int>(std::strtol(value.c_str(), nullptr, 16));
      if (key == "codec_name") s.codec = value;
      if (key == "codec_type") s.type = value;
      if (key == "width") s.width = std::atoi(value.c_str());
      if (key == "height") s.height = std::atoi(value.c_str());
      if (key == "display_aspect_ratio") s.aspect = value;
      if (key == "r_frame_rate") s.rate = value;
      if (key == "pix_fmt") s.pixelFormat = value;
      if (key == "field_order") s.fieldOrder = value;
      if (key == "sample_rate") s.sampleRate = std::atoi(value.c_str());
    } else if (key == "program_num") {
      p.number = std::atoi(value.c_str());
    } else if (key == "pmt_pid") {
      p.pmtPid = std::atoi(value.c_str());
    } else if (key == "pcr_pid") {
      p.pcrPid = std::atoi(value.c_str());
    }
  }
  std::vector<ProbedProgram> out;
  for (auto& [index, p] : programs) {
    // For a program without stream lines the lookup creates an empty map, so the program is still
    // returned, with no streams.
    for (auto& [k, s] : streams[index]) p.streams.push_back(s);
    out.push_back(p);
  }
  return out;
}

}  // namespace probetest
