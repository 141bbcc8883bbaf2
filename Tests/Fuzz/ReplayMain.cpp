// The main of a fuzz target in a build without libFuzzer: runs every file of
// the folders (or the files) named on the command line through
// LLVMFuzzerTestOneInput, once each, in name order. A target reports a fault
// by aborting, as under libFuzzer. Exits 1 when nothing was run, so that a
// misplaced folder does not pass unnoticed.
//
// Each input is handed over in a buffer of exactly its length, as libFuzzer
// does: a std::string would put its terminating NUL right after the input,
// where AddressSanitizer cannot see a read one past the end.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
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
    if (!file)
    {
      std::fprintf(stderr, "Cannot open %s\n", path.c_str());
      return 1;
    }
    const std::vector<char> read((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A buffer of exactly the input's length (the vector read above may hold
    // spare capacity after its end, which ASan would not flag).
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[read.size()]);
    std::copy(read.begin(), read.end(), bytes.get());
    std::fprintf(stderr, "Running %s (%zu bytes)\n", path.c_str(), read.size());
    LLVMFuzzerTestOneInput(bytes.get(), read.size());
  }

  std::printf("%zu inputs run\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
