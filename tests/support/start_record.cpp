#include "start_record.h"

#include <algorithm>
#include <string_view>

#include "run.h"
#include "scratch.h"

std::vector<std::string> EnvironmentRecordingTo(const std::filesystem::path &record,
                                                std::vector<std::string> environment) {
  return EnvironmentWith(std::string(StartRecordVariable) + "=" + record.string(), std::move(environment));
}

TStartRecord ReadStartRecord(const std::filesystem::path &path) {
  TStartRecord record;
  if (!WaitForFile(path))
    return record;
  const std::string text = ReadFile(path);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    const std::string_view field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::size_t equals = field.find('=');
    const std::string_view key = field.substr(0, equals);
    const std::string value(field.substr(equals + 1));
    if (key == "arg")
      record.Arguments.push_back(value);
    else if (key == "cwd")
      record.WorkingDirectory = value;
    else if (key == "env")
      record.Environment.push_back(value);
    else if (key == "fd")
      record.Descriptors.push_back(std::stoi(value));
    else if (key == "pid")
      record.ProcessId = std::stoi(value);
  }
  std::sort(record.Descriptors.begin(), record.Descriptors.end());
  return record;
}
