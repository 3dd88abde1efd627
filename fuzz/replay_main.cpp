// Runs a fuzz target's logic over stored inputs without libFuzzer, so the
// regression cases and the seeds run in every build. Each argument is a file
// or a folder of files (not descended into; dot files and README skipped). Exits non-zero when an argument
// cannot be read; a finding aborts the process, as it does under libFuzzer.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool run_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  size_t runs = 0;
  for (int i = 1; i < argc; ++i) {
    struct stat st;
    if (::stat(argv[i], &st) != 0) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
    std::vector<std::string> files;
    if (S_ISDIR(st.st_mode)) {
      DIR* dir = ::opendir(argv[i]);
      if (dir == nullptr) return 1;
      while (const dirent* e = ::readdir(dir)) {
        const std::string path = std::string(argv[i]) + "/" + e->d_name;
        // The folder's README describes it and is no input.
        if (e->d_name[0] != '.' && std::string(e->d_name) != "README" && ::stat(path.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode)) {
          files.push_back(path);
        }
      }
      ::closedir(dir);
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(argv[i]);
    }
    for (const std::string& f : files) {
      if (!run_file(f)) {
        std::fprintf(stderr, "cannot read %s\n", f.c_str());
        return 1;
      }
      ++runs;
    }
  }
  std::printf("%zu inputs replayed\n", runs);
  return 0;
}
