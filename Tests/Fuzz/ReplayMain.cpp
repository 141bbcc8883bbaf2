// The main of a fuzz target in a build without libFuzzer: runs every file of
// the folders (or the files) named on the command line through
// LLVMFuzzerTestOneInput, once each, in name order. A target reports a fault
// by aborting, as under libFuzzer. Exits 1 when nothing was run, so that a
// misplaced folder does not pass unnoticed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char* argv[])
{
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; i++)
  {
    const std::filesystem::path argument(argv[i]);
    if (std::filesystem::is_directory(argument))
    {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(argument))
      {
        if (entry.is_regular_file())
        {
          inputs.push_back(entry.path());
        }
      }
    }
    else if (std::filesystem::is_regular_file(argument))
    {
      inputs.push_back(argument);
    }
    else
    {
      std::fprintf(stderr, "No such file or folder: %s\n", argv[i]);
      return 1;
    }
  }
  std::sort(inputs.begin(), inputs.end());

  for (const auto& path : inputs)
  {
    std::ifstream file(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "Running %s (%zu bytes)\n", path.c_str(), content.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(content.data()), content.size());
  }

  std::printf("%zu inputs run\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
