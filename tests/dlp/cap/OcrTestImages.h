#pragma once
// The images of the OCR tests, drawn by Pillow with DejaVu Sans (ocr_images.py
// beside this file) once per test program into a private folder, and helpers
// that hold Leptonica images for a test.

#include <allheaders.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TempRoot.h"
#include "support/TextWords.h"

namespace ocr_test {

struct PixDeleter {
  void operator()(Pix* pix) const { pixDestroy(&pix); }
};
using PixHolder = std::unique_ptr<Pix, PixDeleter>;

// The folder holding the drawn images, with a trailing '/'; made at the first
// call and removed when the program ends.
inline const std::string& imagesFolder() {
  struct Folder {
    std::string path;
    Folder() {
      char pattern[] = "/tmp/qvp-ocr-images-XXXXXX";
      if (mkdtemp(pattern) == nullptr) return;
      path = std::string(pattern) + "/";
      const std::string script = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/')) + "/ocr_images.py";
      const qvp_test::RunResult made = qvp_test::runToEnd("/usr/bin/python3", {script, path}, 60000);
      if (made.exitCode != 0) path.clear();
    }
    ~Folder() {
      if (!path.empty()) qvp_test::removeTree(path);
    }
  };
  static Folder folder;
  EXPECT_FALSE(folder.path.empty()) << "python3-pil and fonts-dejavu-core draw the test images";
  return folder.path;
}

inline std::string imagePath(const std::string& name) { return imagesFolder() + name; }

// The image `name` as Leptonica reads it.
inline PixHolder readImage(const std::string& name) { return PixHolder(pixRead(imagePath(name).c_str())); }

// The words drawn on every text image.
inline std::vector<std::string> drawnWords() {
  return {"Quarterly", "invoice", "48213", "Northwind", "Traders", "Limited", "Payment", "due", "Friday"};
}

// `text`'s words, without the punctuation OCR may put around them.
inline std::vector<std::string> cleanWordsOf(const std::string& text) {
  std::vector<std::string> words;
  for (std::string word : qvp_test::wordsOf(text)) {
    while (!word.empty() && !isalnum(static_cast<unsigned char>(word.back()))) word.pop_back();
    while (!word.empty() && !isalnum(static_cast<unsigned char>(word.front()))) word.erase(0, 1);
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

}  // namespace ocr_test
