#pragma once
// The PDF text-extraction kit the content filters call: documents and pages by
// handle, the text of each page, and path queries into the document's objects
// ("length:pages", "type:/Root/Metadata", "fields[0]/V", "/Info[2].key", ...).
// Errors arrive as TET::Exception with a number and a wide message.
//
// Paths understood:
//   length:<object>   number of pages, fields or signaturefields, or the entries
//                     of an array or dictionary (0 for a missing one)
//   length:textpages  number of pages the text reader counts (those open_page
//                     tries), also when the page tree cannot be walked (0 when
//                     the text reader refused the document)
//   type:<object>     null, boolean, number, name, string, array, dict or stream
//   <object>          pages, fields and signaturefields by index ("fields[3]"), or
//                     from the trailer ("/Root/Metadata", "/Info[2]"), then any
//                     number of "/Key" and "[n]" steps; "[n]" on a dictionary is
//                     its n-th entry, and a final ".key" names that entry's key.
// Fields are the terminal fields of the document's interactive form in tree
// order; signature fields those of them whose (inherited) /FT is /Sig.
//
// A document file of up to 64 MiB is mapped into memory once, and both of the
// kit's readers (the object reader and the text reader) read that one mapping; a
// larger one each reads through the file. Either way the file must stay as it is
// while the document is open. Only a regular file, not a link, is opened.

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace pdflib {

class TET {
 public:
  class Exception {
   public:
    Exception(int errnum, std::wstring errmsg, std::wstring apiname)
        : errnum_(errnum), errmsg_(std::move(errmsg)), apiname_(std::move(apiname)) {}
    int get_errnum() const { return errnum_; }
    std::wstring get_errmsg() const { return errmsg_; }
    std::wstring get_apiname() const { return apiname_; }

   private:
    int errnum_;
    std::wstring errmsg_;
    std::wstring apiname_;
  };

  // Error numbers of the exception.
  static constexpr int ERROR_BAD_HANDLE = 1001;
  static constexpr int ERROR_BAD_PATH = 1002;
  static constexpr int ERROR_NO_OBJECT = 1003;
  static constexpr int ERROR_WRONG_TYPE = 1004;
  static constexpr int ERROR_LIBRARY = 1005;

  TET();
  ~TET();
  TET(const TET&) = delete;
  TET& operator=(const TET&) = delete;

  // A document handle, or -1 when the file cannot be read as a PDF document. The
  // option list is accepted and not used.
  int open_document(const std::wstring& filename, const std::wstring& optlist);
  void close_document(int doc);

  double pcos_get_number(int doc, const std::wstring& path);
  // Names without their '/', text strings decoded (PDFDocEncoding or UTF-16BE),
  // numbers and booleans as text.
  std::wstring pcos_get_string(int doc, const std::wstring& path);
  // A stream's decoded data (a string's bytes), owned by the kit until the next
  // call on the document; null with a length of 0 when there is no such object.
  // "maxlength=<n>" in the option list stops decoding after n bytes, which are
  // then the data; a caller that asks for one byte more than it keeps learns
  // whether the stream went on.
  const unsigned char* pcos_get_stream(int doc, int* length, const std::wstring& optlist, const std::wstring& path);

  // Global options (resource search paths and the like) are accepted and not used.
  void set_option(const std::wstring& optlist);

  // A page handle for page `pagenumber` (from 1), or -1 when there is no such page
  // or it cannot be read.
  int open_page(int doc, int pagenumber, const std::wstring& optlist);
  // The page's text once, then "".
  std::wstring get_text(int page);
  void close_page(int page);

 private:
  struct Document;
  struct Page;

  friend const char* TET_get_text(TET* tet, int page, int* length);

  Document& document(int doc, const wchar_t* api);
  Page& page(int page, const wchar_t* api);
  // The page's text in UTF-8, owned by the page, on the first call; null after.
  const std::string* nextText(int page, const wchar_t* api);

  std::map<int, std::unique_ptr<Document>> documents_;
  std::map<int, std::unique_ptr<Page>> pages_;
  int nextHandle_ = 0;
};

using TETException = TET::Exception;

// A new extractor, or null when it cannot be made.
TET* TET_new();
void TET_delete(TET* tet);

// get_text in UTF-8, without the wide copy: the page's text and its length in
// bytes once (owned by the kit until the next call on the page), then null.
const char* TET_get_text(TET* tet, int page, int* length);

}  // namespace pdflib
