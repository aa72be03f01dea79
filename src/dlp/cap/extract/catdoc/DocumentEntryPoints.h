#pragma once
// Entry points of the legacy Office extractor: each reads one document from an
// open, seekable file and appends its UTF-8 text (and, for compound files, the
// lines of its summary information when `metadata` is not null).

#include <cstdio>
#include <string>

#include "src/dlp/cap/extract/catdoc/OleDocState.h"

namespace catdoc {

class OleEntryFunction;

// Walks the directory of the compound file flat (streams of embedded objects
// included), handing every stream to `processor`. False for a null file, a state
// that cannot be allocated or a file that is not a compound file.
bool process_ole_compound_file(FILE* file, OleEntryFunction& processor);

// The kind of document a compound file's directory names: a "WordDocument" stream
// makes it Word, else a "Workbook" or "Book" stream Excel; NONE for any other
// directory or a file that is not a compound file.
enum class CompoundFileDocument { NONE, WORD, EXCEL };
CompoundFileDocument find_compound_file_document(FILE* file);

// Word documents, and HWP documents through their preview text.
bool process_doc(FILE* file, std::string& text, std::string* metadata);
bool process_xls(FILE* file, std::string& text, std::string* metadata);
bool process_ppt(FILE* file, std::string& text, std::string* metadata);
bool process_vsd(FILE* file, std::string& text, std::string* metadata);
// Replaces `text` with the text of the RTF document; `metadata` is not used. False
// when the file does not begin with "{\rtf" or the parser fails.
bool process_rtf(FILE* file, std::string& text, std::string* metadata);
// Whether the file, read from where it stands, begins with "{\rtf" (and holds
// at least the bytes that process_rtf asks for).
bool begins_as_rtf(FILE* file);

// Text outputs for the document state: the first appends to the std::string the
// state's user pointer designates (`length` bytes, or up to the NUL when it is
// negative), the second discards. Both return 0.
int string_write_text_callback(const char* text, int length, _OleDocState* state);
int null_write_text_callback(const char* text, int length, _OleDocState* state);

}  // namespace catdoc
