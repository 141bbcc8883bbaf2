// zenbar-deidentify: de-identifies DICOM files with the library, one after
// the other on one thread.
//
//   zenbar-deidentify --key HEX [--option NAME]... [--send-possibly-burned-in] IN OUT
//
// IN and OUT are two files, or two folders (every regular file of IN, not its
// sub-folders, is written under the same name in OUT). HEX is the 32-byte key
// as 64 hex digits; NAME an option as the API names it ("RetainUids", ...).
// Each refused file is named on the standard error with its reason; the last
// line on the standard output counts both. Exit status: 0 when every file was
// de-identified or refused, 1 when a file could not be read or written, 2 on
// bad arguments.

#include "Deidentification/Sources/Deidentifier.h"

#include <dcmtk/oflog/oflog.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;

bool ParseKey(const std::string& hex, Deidentification::Key& key)
{
  if (hex.size() != key.size() * 2)
  {
    return false;
  }
  for (size_t i = 0; i < key.size(); i++)
  {
    try
    {
      size_t used = 0;
      const unsigned long byte = std::stoul(hex.substr(2 * i, 2), &used, 16);
      if (used != 2)
      {
        return false;
      }
      key[i] = static_cast<uint8_t>(byte);
    }
    catch (const std::exception&)
    {
      return false;
    }
  }
  return true;
}

bool ReadFile(const fs::path& path, std::string& content)
{
  std::ifstream stream(path, std::ios::binary | std::ios::ate);
  if (!stream)
  {
    return false;
  }
  content.resize(static_cast<size_t>(stream.tellg()));
  stream.seekg(0);
  return static_cast<bool>(stream.read(&content[0], static_cast<std::streamsize>(content.size())));
}

bool WriteFile(const fs::path& path, const std::string& content)
{
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(content.data(), static_cast<std::streamsize>(content.size()));
  return stream.good();
}

int Usage()
{
  std::cerr << "usage: zenbar-deidentify --key HEX [--option NAME]... [--send-possibly-burned-in] IN OUT\n";
  return 2;
}
}  // namespace

int main(int argc, char* argv[])
{
  // DCMTK's warnings about odd originals would drown the refusals.
  OFLog::configure(OFLogger::ERROR_LOG_LEVEL);
  Deidentification::Settings settings;
  bool keySet = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; i++)
  {
    const std::string argument = argv[i];
    if (argument == "--key" && i + 1 < argc)
    {
      keySet = ParseKey(argv[++i], settings.key);
      if (!keySet)
      {
        std::cerr << "zenbar-deidentify: the key must be 64 hex digits\n";
        return 2;
      }
    }
    else if (argument == "--option" && i + 1 < argc)
    {
      bool Deidentification::Settings::*option = Deidentification::FindOption(argv[++i]);
      if (option == nullptr)
      {
        std::cerr << "zenbar-deidentify: unknown option " << argv[i] << "\n";
        return 2;
      }
      settings.*option = true;
    }
    else if (argument == "--send-possibly-burned-in")
    {
      settings.sendPossiblyBurnedIn = true;
    }
    else if (argument.rfind("--", 0) == 0)
    {
      return Usage();
    }
    else
    {
      paths.push_back(argument);
    }
  }
  if (!keySet || paths.size() != 2)
  {
    return Usage();
  }

  std::vector<std::pair<fs::path, fs::path>> jobs;
  if (fs::is_directory(paths[0]))
  {
    fs::create_directories(paths[1]);
    for (const fs::directory_entry& entry : fs::directory_iterator(paths[0]))
    {
      if (entry.is_regular_file())
      {
        jobs.emplace_back(entry.path(), fs::path(paths[1]) / entry.path().filename());
      }
    }
  }
  else
  {
    jobs.emplace_back(paths[0], paths[1]);
  }

  try
  {
    const Deidentification::Deidentifier deidentifier(settings);
    size_t done = 0;
    size_t refused = 0;
    int status = 0;
    std::string input;
    for (const auto& job : jobs)
    {
      if (!ReadFile(job.first, input))
      {
        std::cerr << "cannot read " << job.first << "\n";
        status = 1;
        continue;
      }
      const Deidentification::Result result = deidentifier.Apply(input.data(), input.size());
      if (result.IsRefused())
      {
        std::cerr << "refused " << job.first.string() << ": " << result.refusal << "\n";
        refused++;
      }
      else if (!WriteFile(job.second, result.dicom))
      {
        std::cerr << "cannot write " << job.second << "\n";
        status = 1;
      }
      else
      {
        done++;
      }
    }
    std::cout << "de-identified " << done << ", refused " << refused << "\n";
    return status;
  }
  catch (const std::invalid_argument& e)
  {
    std::cerr << "zenbar-deidentify: " << e.what() << "\n";
    return 2;
  }
}
