// Files of the record tests: a temporary folder (also the profile folder),
// ffprobe's view of a written file, and the profile file as text.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/CommandOutput.h"
#include "tests/common/ProcessTempFolder.h"

namespace record_test {

using qmtest::ShellQuoted;

// The temporary paths are ASCII.
inline std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A folder of its own for the program; the profile files go there too.
inline const std::string& TempFolder() {
  static const qmtest::ProcessTempFolder folder("qm_record_graph_");
  static const bool profiles = setenv("QM_PROFILE_FOLDER", folder.Path().c_str(), 1) == 0;
  (void)profiles;
  return folder.Path();
}

inline std::string TempFile(const std::string& name) { return TempFolder() + "/" + name; }

// ffprobe's key=value lines per stream kind: "video.width", "audio.codec_name",
// "format.duration", "format.format_name"; "streams" counts the streams.
inline std::map<std::string, std::string> Probe(const std::string& path) {
  const std::string out = qmtest::CommandOutput(
      "ffprobe -v error -show_entries format=duration,format_name:stream=codec_type,codec_name,width,height "
      "-of flat " +
      ShellQuoted(path) + " 2>/dev/null");
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> kindOf;
  std::vector<std::pair<std::string, std::string>> raw;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    raw.emplace_back(key, value);
    const size_t dot = key.rfind('.');
    if (key.compare(dot + 1, std::string::npos, "codec_type") == 0) kindOf[key.substr(0, dot)] = value;
  }
  int streams = 0;
  for (const auto& [key, value] : raw) {
    const size_t dot = key.rfind('.');
    const std::string prefix = key.substr(0, dot), field = key.substr(dot + 1);
    if (prefix == "format") {
      values["format." + field] = value;
    } else if (kindOf.count(prefix)) {
      values[kindOf[prefix] + "." + field] = value;
      if (field == "codec_type") ++streams;
    }
  }
  values["streams"] = std::to_string(streams);
  return values;
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// UTF-16LE bytes as text (BMP characters; the profile text is ASCII); empty
// for an odd byte count.
inline std::wstring FromUtf16Le(const std::vector<uint8_t>& bytes) {
  std::wstring text;
  if (bytes.size() % 2 != 0) return text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    text += static_cast<wchar_t>(bytes[i] | (bytes[i + 1] << 8));
  return text;
}

// The value of attribute `name` of the streamconfig element whose
// streamname is `stream`, or of the profile element for an empty stream.
inline std::wstring ProfileAttribute(const std::wstring& text, const std::wstring& stream, const std::wstring& name) {
  size_t from = 0;
  size_t end = text.size();
  if (!stream.empty()) {
    from = text.find(L"streamname=\"" + stream + L"\"");
    if (from == std::wstring::npos) return L"<no stream>";
    from = text.rfind(L"<streamconfig", from);
    end = text.find(L"/>", from);
  } else {
    end = text.find(L">", text.find(L"<profile"));
  }
  const std::wstring key = L" " + name + L"=\"";
  const size_t at = text.find(key, from);
  if (at == std::wstring::npos || at > end) return L"<none>";
  const size_t begin = at + key.size();
  return text.substr(begin, text.find(L'"', begin) - begin);
}

}  // namespace record_test
