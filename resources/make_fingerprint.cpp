// Builds one n-gram fingerprint for the text classifier from sample files: the
// most frequent n-grams of all samples together, written in the classifier's
// own fingerprint format.
//
//   make_fingerprint OUTPUT SAMPLE...

#include <fingerprint.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// As many n-grams as the classifier reads from a fingerprint file.
const unsigned MAX_NGRAMS = 400;

bool readInto(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  text += '\n';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s OUTPUT SAMPLE...\n", argv[0]);
    return 2;
  }
  std::string samples;
  for (int i = 2; i < argc; ++i) {
    if (!readInto(argv[i], samples)) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
      return 1;
    }
  }
  void* fingerprint = fp_Init(argv[1]);
  if (fingerprint == nullptr) return 1;
  // The classifier reads the text it sorts as UTF-8 characters; so are the samples.
  fp_SetProperty(fingerprint, TCPROP_UTF8AWARE, TC_TRUE);
  if (fp_Create(fingerprint, samples.data(), static_cast<uint4>(samples.size()), MAX_NGRAMS) == 0) {
    std::fprintf(stderr, "%s: no n-grams in the samples for %s\n", argv[0], argv[1]);
    fp_Done(fingerprint);
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    fp_Done(fingerprint);
    return 1;
  }
  fp_Print(fingerprint, out);
  fp_Done(fingerprint);
  return std::fclose(out) == 0 ? 0 : 1;
}
