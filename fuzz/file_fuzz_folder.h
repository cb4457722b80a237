// file_fuzz_folder.h: the temporary folder the file-parser fuzz targets work in.
//
// The fuzzer's own paths (corpus, crash artifacts) are relative to the folder
// it was started in, so each input steps into the target's folder and back.
//
//   fuzz_folder_init  creates the folder from a mkdtemp template, remembers the start folder
//   fuzz_fail         back to the start folder, names the fault, aborts (libFuzzer keeps the input)
//   fuzz_write_file   the input as a file in the current folder
//   FuzzInFolder      scope of one input inside the folder
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace fuzz_folder {
inline int home = -1;          // the folder the fuzzer was started in
inline char* dir = nullptr;    // the target's own folder
inline const char* target = "fuzz";
}  // namespace fuzz_folder

[[noreturn]] inline void fuzz_fail(const char* what) {
  if (fuzz_folder::home >= 0 && fchdir(fuzz_folder::home) != 0) std::abort();
  std::fprintf(stderr, "%s: %s\n", fuzz_folder::target, what);
  std::abort();
}

inline void fuzz_folder_init(const char* target, char* dir_template) {
  fuzz_folder::target = target;
  fuzz_folder::home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fuzz_folder::home < 0 || !mkdtemp(dir_template)) fuzz_fail("no temporary folder");
  fuzz_folder::dir = dir_template;
}

inline void fuzz_write_file(const char* name, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(name, "wb");
  if (!f) fuzz_fail("cannot write the input file");
  if (size && std::fwrite(data, 1, size, f) != size) fuzz_fail("short write of the input file");
  std::fclose(f);
}

struct FuzzInFolder {
  FuzzInFolder() {
    if (chdir(fuzz_folder::dir) != 0) fuzz_fail("temporary folder gone");
  }
  ~FuzzInFolder() {
    if (fchdir(fuzz_folder::home) != 0) std::abort();
  }
};
