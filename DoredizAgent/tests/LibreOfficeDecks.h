#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace dorediz::agent::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Writes .pptx decks with LibreOffice Impress through tools/decks/make-pptx.py; see that
// script for the description's form. Returns an error text, empty on success.
std::string writeDecksWithLibreOffice(const nlohmann::json& description,
                                      const std::filesystem::path& scratch);

// A deck of `slides` plain slides (a title, two lines and notes each), with a picture on every
// `pictureEvery`th, written into `folder` under `name`; throws when LibreOffice fails.
std::filesystem::path writeSampleDeck(const std::filesystem::path& folder, const std::string& name,
                                      int slides, int pictureEvery);

// Runs a program with an argument vector (no shell) and returns its exit status, or -1.
int runProgram(const std::vector<std::string>& argv, const std::filesystem::path& directory = {},
               const std::filesystem::path& stdinFile = {},
               const std::filesystem::path& stdoutFile = {},
               const std::filesystem::path& stderrFile = {});

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace dorediz::agent::testing
