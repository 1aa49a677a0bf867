#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

// A fresh folder under the system's temporary one, made the working directory for the life of
// the object, so that files are opened by relative names as the programs open "g2.txt". When it
// ends, the previous working directory comes back and the folder goes with all it holds, files
// whose permissions a test took away included.
class TScratchFolder {
 public:
  explicit TScratchFolder(const std::string& APrefix = "quillmark-test-") {
#ifdef _WIN32
    // No mkdtemp: the process number and a count make the name, and a name taken is skipped.
    static unsigned count = 0;
    std::error_code ec;
    do {
      FPath = std::filesystem::temp_directory_path() /
              (APrefix + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count));
    } while (!std::filesystem::create_directory(FPath, ec) && !ec);
    if (ec) ADD_FAILURE() << "cannot make " << FPath << ": " << ec.message();
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (APrefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed for " << pattern;
    FPath = pattern;
#endif
    FPrevious = std::filesystem::current_path();
    std::filesystem::current_path(FPath);
  }
  ~TScratchFolder() {
    std::error_code ignored;
    std::filesystem::current_path(FPrevious, ignored);
    for (auto it = std::filesystem::recursive_directory_iterator(FPath, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(FPath, ignored);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  const std::filesystem::path& Path() const noexcept {
    return FPath;
  }

  // Writes ABytes, as they are, to AName in this folder, replacing what was there.
  void Write(const std::filesystem::path& AName, std::string_view ABytes) const {
    std::ofstream file(FPath / AName, std::ios::binary | std::ios::trunc);
    file.write(ABytes.data(), static_cast<std::streamsize>(ABytes.size()));
    if (!file) ADD_FAILURE() << "cannot write " << (FPath / AName);
  }
  // The bytes of AName in this folder; empty when it cannot be read.
  std::string Read(const std::filesystem::path& AName) const {
    std::ifstream file(FPath / AName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path FPath;
  std::filesystem::path FPrevious;
};
