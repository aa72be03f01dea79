#include "src/dlp/cap/extract/XmlDataFilter.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "src/dlp/cap/extract/MarkupCharset.h"
#include "src/util/AsciiBytes.h"

namespace cf {

namespace {

bool isQuote(char c) { return c == '"' || c == '\''; }

// The name and attributes kept of one tag. Real tags stay far below it; bytes of
// a tag beyond it (a run of markup with no '>') are read but not kept.
constexpr size_t MAX_TAG_BYTES = 1u << 20;

const char EXCHANGE_TYPES_NAMESPACE[] = "http://schemas.microsoft.com/exchange/services/2006/types";

bool contains(const char* data, size_t len, const char* word) {
  return std::string_view(data, len).find(word) != std::string_view::npos;
}

}  // namespace

const char HTML_MAGIC1[] = "<!DOCTYPE html";
const char HTML_MAGIC2[] = "<html xmlns";
const char XML_MAGIC[] = "<?xml version=";
constexpr size_t MIN_DECODE_ROOM = 64;

XmlDataFilter::XmlDataFilter(const FilterSettings& settings) : DataFilter(settings) {}

int XmlDataFilter::update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) {
  if (markupState_ == 0) {
    markupState_ = 2;
    if (decodesCharset_) decoder_ = makeMarkupDecoder(cursor, static_cast<size_t>(end - cursor), settings());
    if (!decoder_ && end - cursor >= 3 && std::memcmp(cursor, "\xEF\xBB\xBF", 3) == 0) cursor += 3;
  }
  if (decoder_) return decodeAndTokenize(cursor, end, out, outSize, state);
  char* o = out;
  tokenize(cursor, end, out, outSize, o, state);
  return static_cast<int>(o - out);
}

int XmlDataFilter::decodeAndTokenize(const char*& cursor, const char* end, char* out, size_t outSize,
                                     FilterChainState& state) {
  char* o = out;
  // Text decoded by an earlier call that its output had no room for comes first.
  if (!takeDecoded(out, outSize, o, state)) return static_cast<int>(o - out);
  if (cursor == end) return static_cast<int>(o - out);

  // Room for a few whole characters however small the output: a decoder
  // given less than one character's bytes could neither read nor write.
  const size_t room = std::max(outSize, MIN_DECODE_ROOM);
  decoded_.resize(room);
  const bool first = !decodedAny_;
  const int n = decoder_->update(cursor, end, &decoded_[0], room, state);
  if (n < 0) {
    decoded_.clear();
    decodedAt_ = 0;
    return o > out ? static_cast<int>(o - out) : -1;
  }
  decoded_.resize(static_cast<size_t>(n));
  decodedAt_ = 0;
  if (n > 0) decodedAny_ = true;
  // The mark of big-endian UTF-16 comes out of its decoder as the UTF-8 mark.
  if (first && decoded_.compare(0, 3, "\xEF\xBB\xBF") == 0) decodedAt_ = 3;
  takeDecoded(out, outSize, o, state);
  return static_cast<int>(o - out);
}

bool XmlDataFilter::takeDecoded(char* out, size_t outSize, char*& o, FilterChainState& state) {
  // The tokenizer reads a window of at most the output's size at a time, and
  // the decoded text may be longer: read on until it is taken or the output
  // has no more room.
  while (decodedAt_ < decoded_.size()) {
    const size_t before = decodedAt_;
    const char* in = decoded_.data() + decodedAt_;
    tokenize(in, decoded_.data() + decoded_.size(), out, outSize, o, state);
    decodedAt_ = static_cast<size_t>(in - decoded_.data());
    if (decodedAt_ == before) return false;
  }
  return true;
}

void XmlDataFilter::tokenize(const char*& cursor, const char* end, char* out, size_t outSize, char*& o,
                             FilterChainState& state) {
  const char* in = cursor;
  // Text is never longer than its input, so a window of outSize input bytes
  // fits the output unless a hook writes more.
  const char* const windowEnd = in + std::min(static_cast<size_t>(end - in), outSize);
  char* const outEnd = out + outSize;
  while (in < windowEnd) {
    if (markupState_ == 2) {
      if (suppressText_) {
        const void* open = std::memchr(in, '<', static_cast<size_t>(windowEnd - in));
        in = open != nullptr ? static_cast<const char*>(open) : windowEnd;
      } else {
        for (; in < windowEnd && *in != '<'; ++in) {
          if (o == outEnd) {
            cursor = in;
            return;
          }
          // Each run of white space becomes its first byte, and no call's output
          // begins with white space.
          const char c = *in;
          if (!qvp::isSpaceOrLineControl(c) || (o > out && !qvp::isSpaceOrLineControl(o[-1]))) *o++ = c;
        }
      }
      if (in < windowEnd) {
        beginTag();
        ++in;
      }
      continue;
    }
    readTag(in, windowEnd);
    if (in < windowEnd) {
      ++in;
      endTag(out, outSize, o, state);
    }
  }
  cursor = in;
}

int XmlDataFilter::finalUpdate(char* out, size_t outSize, FilterChainState& state) {
  if (decoder_) {
    char* o = out;
    const bool allTaken = takeDecoded(out, outSize, o, state);
    if (o > out) return static_cast<int>(o - out);
    if (!allTaken) return 0;
    decoder_->finalUpdate(out, outSize, state);
  }
  beginTag();
  markupState_ = 2;
  return 0;
}

void XmlDataFilter::beginTag() {
  markupState_ = 1;
  tagState_ = 0;
  tagName_.clear();
  for (std::string& attribute : attributes_) spareAttributes_.push_back(std::move(attribute));
  attributes_.clear();
  selfClosing_ = false;
  attributeState_ = AttributeState::START;
  nameEnded_ = false;
  slashAfterValue_ = false;
  tagBytes_ = 0;
}

void XmlDataFilter::endTag(char* out, size_t outSize, char*& outCursor, FilterChainState& state) {
  // A comment ends at any '>' (its closing "-->" included) and is no element.
  const bool comment = tagState_ == 2;
  markupState_ = 2;
  if (!comment && !tagName_.empty()) {
    if (tagName_[0] == '/') {
      endElement(out, outSize, outCursor, state);
    } else {
      startElement(out, outSize, outCursor, state, selfClosing_);
    }
  }
  selfClosing_ = false;
}

inline void XmlDataFilter::keep(std::string& target, const char* begin, size_t count) {
  if (tagBytes_ + count > MAX_TAG_BYTES) count = MAX_TAG_BYTES - std::min(tagBytes_, MAX_TAG_BYTES);
  target.append(begin, count);
  tagBytes_ += count;
}

void XmlDataFilter::readTag(const char*& in, const char* end) {
  while (in < end) {
    const char c = *in;
    switch (tagState_) {
      case 0:
        if (c == '>') return;
        if (qvp::isSpaceOrLineControl(c)) {
          while (in < end && qvp::isSpaceOrLineControl(*in)) ++in;
          const bool declaration = !tagName_.empty() && tagName_[0] == '!';
          if (declaration && tagName_ == "!--") {
            tagState_ = 2;
          } else if (declaration && strcasecmp(tagName_.c_str(), "!DOCTYPE") == 0) {
            tagState_ = 3;
          } else {
            nameEnded_ = true;
          }
        } else if (nameEnded_) {
          // "<br />" is named "br/" like "<br/>"; anything else after the name's
          // white space is an attribute.
          nameEnded_ = false;
          if (c == '/') {
            keep(tagName_, in, 1);
            ++in;
          } else {
            tagState_ = 1;
          }
        } else {
          const char* begin = in;
          while (in < end && *in != '>' && !qvp::isSpaceOrLineControl(*in)) ++in;
          keep(tagName_, begin, static_cast<size_t>(in - begin));
        }
        break;
      case 1:
        readAttributes(in, end);
        if (in < end) return;
        break;
      case 2: {
        const void* close = std::memchr(in, '>', static_cast<size_t>(end - in));
        in = close != nullptr ? static_cast<const char*>(close) : end;
        if (in < end) return;
        break;
      }
      case 3:
        if (c == '>') return;
        if (c == '[') tagState_ = 4;
        ++in;
        break;
      default:
        // The internal subset of a DOCTYPE holds declarations with their own '>'.
        if (c == ']') tagState_ = 3;
        ++in;
        break;
    }
  }
}

void XmlDataFilter::readAttributes(const char*& in, const char* end) {
  while (in < end) {
    const char c = *in;
    switch (attributeState_) {
      case AttributeState::START:
        if (c == '>') return;
        if (qvp::isSpaceOrLineControl(c)) {
          ++in;
          break;
        }
        if (tagBytes_ < MAX_TAG_BYTES) {
          if (spareAttributes_.empty()) {
            attributes_.emplace_back();
          } else {
            attributes_.push_back(std::move(spareAttributes_.back()));
            spareAttributes_.pop_back();
            attributes_.back().clear();
          }
          tagBytes_ += sizeof(std::string);
        }
        attributeState_ = AttributeState::NAME;
        break;
      case AttributeState::NAME: {
        if (c == '>') return;
        if (qvp::isSpaceOrLineControl(c)) {
          ++in;
          break;
        }
        const char* begin = in;
        if (c == '=') {
          ++in;
          attributeState_ = AttributeState::BEFORE_VALUE;
        } else {
          while (in < end && *in != '>' && *in != '=' && !qvp::isSpaceOrLineControl(*in)) ++in;
        }
        if (!attributes_.empty()) keep(attributes_.back(), begin, static_cast<size_t>(in - begin));
        break;
      }
      case AttributeState::BEFORE_VALUE:
        if (qvp::isSpaceOrLineControl(c)) {
          ++in;
        } else if (isQuote(c)) {
          ++in;
          attributeState_ = AttributeState::QUOTED_VALUE;
        } else if (c == '>') {
          return;
        } else {
          // A value without quotes (HTML's width=100) ends at white space or at
          // the tag's '>', so that it does not swallow the text after the tag.
          attributeState_ = AttributeState::UNQUOTED_VALUE;
        }
        break;
      case AttributeState::QUOTED_VALUE:
      case AttributeState::UNQUOTED_VALUE: {
        const bool quoted = attributeState_ == AttributeState::QUOTED_VALUE;
        const char* begin = in;
        if (quoted) {
          while (in < end && !isQuote(*in)) ++in;
        } else {
          while (in < end && *in != '>' && !qvp::isSpaceOrLineControl(*in)) ++in;
        }
        if (!attributes_.empty()) keep(attributes_.back(), begin, static_cast<size_t>(in - begin));
        if (in < end) {
          if (quoted) ++in;
          attributeState_ = AttributeState::AFTER_VALUE;
          slashAfterValue_ = false;
        }
        break;
      }
      case AttributeState::AFTER_VALUE:
        if (c == '>') {
          if (slashAfterValue_) selfClosing_ = true;
          return;
        }
        if (qvp::isSpaceOrLineControl(c) || c == '/' || c == '?') {
          slashAfterValue_ = c == '/';
          ++in;
        } else {
          slashAfterValue_ = false;
          attributeState_ = AttributeState::START;
        }
        break;
    }
  }
}

bool XmlDataFilter::getAttributeValue(const char* name, std::string& value) {
  value.clear();
  const size_t length = std::strlen(name);
  for (const std::string& attribute : attributes_) {
    if (attribute.size() > length && attribute.compare(0, length, name) == 0 && attribute[length] == '=') {
      value = attribute.substr(length + 1);
      return true;
    }
  }
  return false;
}

void XmlDataFilter::startElement(const char*, size_t, char*&, FilterChainState&, bool) {}

void XmlDataFilter::endElement(const char*, size_t, char*&, FilterChainState&) {}

std::string XmlDataFilter::localName(const std::string& tag) { return std::string(localNameView(tag)); }

std::string_view XmlDataFilter::localNameView(const std::string& tag) {
  std::string_view name(tag);
  const size_t colon = name.find(':');
  if (colon != std::string_view::npos) name.remove_prefix(colon + 1);
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (!name.empty() && name.back() == '/') name.remove_suffix(1);
  return name;
}

void XmlDataFilter::addSeparator(const char* outStart, size_t outSize, char*& outCursor, char separator) {
  if (outCursor < outStart + outSize && outCursor > outStart && outCursor[-1] != separator) *outCursor++ = separator;
}

void XmlDataFilter::startLine(const char* outStart, size_t outSize, char*& outCursor) {
  if (outCursor < outStart + outSize && outCursor > outStart && !qvp::isSpaceOrLineControl(outCursor[-1])) {
    *outCursor++ = '\n';
  }
}

void XmlDataFilter::writeText(const char* outStart, size_t outSize, char*& outCursor, const std::string& text) {
  const size_t room = static_cast<size_t>(outStart + outSize - outCursor);
  const size_t count = std::min(room, text.size());
  std::memcpy(outCursor, text.data(), count);
  outCursor += count;
}

bool isSgmlContent(const char* data, size_t len, const char* mime) {
  const char* p = data;
  const char* const end = data + std::min<size_t>(len, 2048);
  if (end - p >= 4 && std::memcmp(p, "\xEF\xBB\xBF", 3) == 0) p += 3;
  while (p < end && qvp::isSpaceOrLineControl(*p)) ++p;
  const size_t remaining = static_cast<size_t>(end - p);
  if (remaining < 15 || *p != '<') return false;
  // Markup names are case-blind (HTML's are, and writers of XML vary them too):
  // "<!doctype html>" or "<HTML>" is as much markup as its other spelling.
  for (const char* magic : {HTML_MAGIC1, HTML_MAGIC2, XML_MAGIC}) {
    if (strncasecmp(p, magic, std::strlen(magic)) == 0) return true;
  }
  if (strncasecmp(p, "<html>", 6) == 0) return qvp::isSpaceOrLineControl(p[6]) || p[6] == '<';
  if (mime == nullptr) return false;
  const char* word = nullptr;
  if (std::strcmp(mime, "text/html") == 0 || std::strcmp(mime, "application/xml") == 0) {
    word = "xml";
  } else if (std::strcmp(mime, "text/plain") == 0) {
    word = "xmlns";
  } else {
    return false;
  }
  const void* close = std::memchr(p + 1, '>', remaining - 1);
  if (close == nullptr) return false;
  return contains(p + 1, static_cast<size_t>(static_cast<const char*>(close) - (p + 1)), word);
}

bool beginsAsHttpsMailContent(const char* data, size_t len) {
  return len >= 512 && contains(data, 511, EXCHANGE_TYPES_NAMESPACE);
}

bool isValidHttpsMailContent(const char* data, size_t len) {
  if (!beginsAsHttpsMailContent(data, len)) return false;
  // A top-level chunk is the caller's read buffer and has no terminator: the
  // search ends at the length or at a NUL, whichever comes first.
  const void* nul = std::memchr(data, 0, len);
  const size_t searched = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - data) : len;
  return contains(data, searched, ":MimeContent");
}

}  // namespace cf
