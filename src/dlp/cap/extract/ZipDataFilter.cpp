#include "src/dlp/cap/extract/ZipDataFilter.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "src/dlp/cap/extract/AutodetectOfficeXmlDataFilter.h"
#include "src/dlp/cap/extract/ExpansionBudget.h"
#include "src/dlp/cap/extract/IdFilter.h"
#include "src/dlp/cap/extract/NullFilter.h"
#include "src/dlp/cap/extract/PackagePropertiesFilters.h"
#include "src/dlp/cap/extract/PackageRelationshipTypes.h"
#include "src/dlp/cap/extract/PackageRelationshipsFilter.h"
#include "src/dlp/cap/extract/XmlTextPartFilters.h"
#include "src/util/Logger.h"
#include "src/util/StringUtils.h"

namespace cf {

namespace {

constexpr uint32_t LOCAL_FILE_HEADER_SIGNATURE = 0x04034B50;
constexpr uint32_t CENTRAL_DIRECTORY_HEADER_SIGNATURE = 0x02014B50;
constexpr uint32_t END_OF_CENTRAL_DIRECTORY_SIGNATURE = 0x06054B50;
constexpr uint32_t ZIP64_END_OF_CENTRAL_DIRECTORY_SIGNATURE = 0x06064B50;
constexpr uint32_t ZIP64_END_LOCATOR_SIGNATURE = 0x07064B50;
constexpr uint32_t DATA_DESCRIPTOR_SIGNATURE = 0x08074B50;

constexpr uint32_t SIGNATURE_SIZE = 4;
constexpr uint32_t LOCAL_FILE_HEADER_SIZE = 30;
constexpr uint32_t CENTRAL_DIRECTORY_HEADER_SIZE = 46;
constexpr uint32_t END_OF_CENTRAL_DIRECTORY_SIZE = 22;
// Signature and the 64-bit size of the rest of the record.
constexpr uint32_t ZIP64_END_OF_CENTRAL_DIRECTORY_SIZE = 12;
constexpr uint32_t ZIP64_END_LOCATOR_SIZE = 20;

// The extra field block that holds 8-byte sizes, and the 4-byte size that says
// the real one is there.
constexpr uint16_t ZIP64_EXTRA_ID = 0x0001;
constexpr uint32_t SIZE_IN_ZIP64_EXTRA = 0xFFFFFFFF;
constexpr uint32_t EXTRA_BLOCK_HEADER_SIZE = 4;

constexpr uint16_t FLAG_ENCRYPTED = 0x0001;
constexpr uint16_t FLAG_DATA_DESCRIPTOR = 0x0008;
constexpr uint16_t FLAG_STRONG_ENCRYPTION = 0x0040;
constexpr uint16_t METHOD_STORED = 0;
constexpr uint16_t METHOD_DEFLATE = 8;

// zlib's window bits for raw deflate data (no zlib or gzip wrapper).
constexpr int RAW_DEFLATE_WINDOW_BITS = -15;

const char OPENDOCUMENT_MIME_PREFIX[] = "application/vnd.oasis.opendocument.";
const char STAROFFICE_BASE_MIME[] = "application/vnd.sun.xml.base";

uint16_t read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t read32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t read64(const unsigned char* p) { return read32(p) | (static_cast<uint64_t>(read32(p + 4)) << 32); }

// The part that the string table was read from: "sharedStrings.xml" in any
// folder, whatever its case.
bool isSharedStringsName(const std::string& name) {
  static const char FILE_NAME[] = "sharedstrings.xml";
  const size_t slash = name.rfind('/');
  return qvp::str::asciiLowerCase(slash == std::string::npos ? name : name.substr(slash + 1)) == FILE_NAME;
}

// The filter of a part by the type of the relationship that names it; null for
// types that say nothing about the part's content.
std::unique_ptr<DataFilter> filterForRelationType(const std::string& type, const FilterSettings& settings) {
  static const char* const IGNORED_TYPES[] = {
      STYLES_WITH_EFFECTS_RELATION_TYPE, CHART_COLOR_STYLE_RELATION_TYPE, CHART_STYLE_RELATION_TYPE,
      CALC_CHAIN_RELATION_TYPE,          FONT_TABLE_RELATION_TYPE,        PRESENTATION_PROPERTIES_RELATION_TYPE,
      PRINTER_SETTINGS_RELATION_TYPE,    SETTINGS_RELATION_TYPE,          STYLES_RELATION_TYPE,
      TABLE_STYLES_RELATION_TYPE,        THEME_RELATION_TYPE,             VIEW_PROPERTIES_RELATION_TYPE,
      WEB_SETTINGS_RELATION_TYPE,        IMAGE_RELATION_TYPE,             THUMBNAIL_RELATION_TYPE,
  };
  for (const char* ignored : IGNORED_TYPES) {
    if (type == ignored) return std::make_unique<NullFilter>();
  }

  // None of the parts below is a file of the user's: they skip the type check.
  const FilterSettings partSettings = settings.with(FilterSettings::SKIP_FILE_TYPE_CHECK);
  const bool metadata = settings.extractMetadata();
  if (type == CORE_PROPERTIES_RELATION_TYPE) {
    if (!metadata) return std::make_unique<NullFilter>();
    return std::make_unique<OpenXmlPackageCorePropertiesFilter>(partSettings);
  }
  if (type == CUSTOM_PROPERTIES_RELATION_TYPE) {
    if (!metadata) return std::make_unique<NullFilter>();
    return std::make_unique<OpenXmlOfficeCustomProperties>(partSettings);
  }
  if (type == EXTENDED_PROPERTIES_RELATION_TYPE) {
    if (!metadata) return std::make_unique<NullFilter>();
    return std::make_unique<OpenXmlOfficeExtendedPropertiesFilter>(partSettings);
  }
  if (type == SHARED_STRINGS_RELATION_TYPE) return std::make_unique<OpenXmlOfficeSharedStringsFilter>(partSettings);
  if (type == CHART_RELATION_TYPE || type == DRAWING_RELATION_TYPE || type == CHARTSHEET_RELATION_TYPE) {
    return std::make_unique<XmlDelimitedTextFilter>(partSettings, '\n');
  }
  if (type == CONNECTIONS_RELATION_TYPE) return std::make_unique<IdFilter>(partSettings);
  if (type == OPENDOCUMENT_METADATA_RELATION_TYPE) return std::make_unique<OpenDocumentFormatMetadata>(partSettings);
  return nullptr;
}

}  // namespace

ZipDataFilter::ZipDataFilter(const FilterSettings& settings) : DataFilter(settings) {
  std::memset(&inflater_, 0, sizeof(inflater_));
  inflaterReady_ = inflateInit2(&inflater_, RAW_DEFLATE_WINDOW_BITS) == Z_OK;
}

ZipDataFilter::~ZipDataFilter() {
  if (inflaterReady_) inflateEnd(&inflater_);
}

void ZipDataFilter::startRecord() {
  phase_ = Phase::RECORD;
  headerRead_ = 0;
  headerSize_ = SIGNATURE_SIZE;
}

// Every call either consumes input, writes output or announces an item: the loop
// goes on through records, names and skipped bytes until one of those happens.
int ZipDataFilter::update(const char*& cursor, const char* end, char* out, size_t outSize, FilterChainState& state) {
  if (!skippedBeforeReading_.empty()) {
    state.skipContent(skippedBeforeReading_);
    skippedBeforeReading_.clear();
  }
  if (!inflaterReady_) {
    cursor = end;
    return -1;
  }
  if (backlogSent_ < backlog_.size()) return emitBacklog(out, outSize);
  if (unusedStrings_ == UnusedStrings::ANNOUNCED) {
    const int written = emitUnusedStrings(out, outSize);
    if (written > 0) return written;
  }

  while (cursor < end) {
    const size_t available = static_cast<size_t>(end - cursor);
    if (skipRemaining_ > 0) {
      const size_t count = static_cast<size_t>(std::min<uint64_t>(skipRemaining_, available));
      cursor += count;
      skipRemaining_ -= count;
      continue;
    }

    switch (phase_) {
      case Phase::FINISHED:
        // Past the central directory nothing is read any more.
        cursor = end;
        return -1;

      case Phase::RECORD:
      case Phase::DESCRIPTOR: {
        const size_t count = std::min<size_t>(headerSize_ - headerRead_, available);
        std::memcpy(header_ + headerRead_, cursor, count);
        headerRead_ += static_cast<uint32_t>(count);
        cursor += count;
        if (headerRead_ < headerSize_) return 0;
        const uint32_t signature = read32(header_);
        const bool membersEnded =
            signature == CENTRAL_DIRECTORY_HEADER_SIGNATURE || signature == END_OF_CENTRAL_DIRECTORY_SIGNATURE;
        if (phase_ == Phase::RECORD && membersEnded && announceUnusedStrings(state)) return 0;
        if (phase_ == Phase::DESCRIPTOR) {
          // Signature (optional), CRC-32 and the two sizes, 8 bytes each after a
          // Zip64 extra field.
          const uint64_t sizes = memberZip64_ ? 16 : 8;
          skipRemaining_ = (read32(header_) == DATA_DESCRIPTOR_SIGNATURE ? 4 : 0) + sizes;
          startRecord();
          continue;
        }
        if (onRecord(cursor, end, state) < 0) return -1;
        continue;
      }

      case Phase::NAME: {
        // The member's path, then its extra field.
        const size_t count = std::min<size_t>(nameRemaining_, available);
        memberName_.append(cursor, count);
        cursor += count;
        nameRemaining_ -= static_cast<uint32_t>(count);
        if (nameRemaining_ > 0) return 0;
        const size_t extra = std::min<size_t>(extraLength_ - memberExtra_.size(), static_cast<size_t>(end - cursor));
        memberExtra_.append(cursor, extra);
        cursor += extra;
        if (memberExtra_.size() < extraLength_) return 0;
        if (startMember(state) < 0) {
          cursor = end;
          startRecord();
          return -1;
        }
        if (state.newItem()) return 0;
        continue;
      }

      case Phase::MEMBER: {
        bool again = false;
        const int result = readMemberData(cursor, end, out, outSize, state, again);
        if (!again) return result;
        continue;
      }

      case Phase::COMMENT: {
        const size_t count = std::min<size_t>(commentRemaining_, available);
        if (!settings().extractMetadata()) {
          cursor += count;
          commentRemaining_ -= static_cast<uint32_t>(count);
          if (commentRemaining_ == 0) startRecord();
          continue;
        }
        const size_t written = std::min(count, outSize);
        std::memcpy(out, cursor, written);
        cursor += written;
        commentRemaining_ -= static_cast<uint32_t>(written);
        if (commentRemaining_ == 0) startRecord();
        state.flags |= FilterChainState::METADATA_OUTPUT;
        return static_cast<int>(written);
      }
    }
  }
  return 0;
}

int ZipDataFilter::onRecord(const char*& cursor, const char* end, FilterChainState&) {
  const uint32_t signature = read32(header_);
  // A record's size is known from its signature; read the rest of it first.
  auto needs = [this](uint32_t size) {
    if (headerSize_ >= size) return false;
    headerSize_ = size;
    return true;
  };

  switch (signature) {
    case LOCAL_FILE_HEADER_SIGNATURE:
      if (needs(LOCAL_FILE_HEADER_SIZE)) return 0;
      memberFlags_ = read16(header_ + 6);
      memberMethod_ = read16(header_ + 8);
      compressedRemaining_ = read32(header_ + 18);
      originalSize32_ = read32(header_ + 22);
      nameRemaining_ = read16(header_ + 26);
      extraLength_ = read16(header_ + 28);
      memberName_.clear();
      memberExtra_.clear();
      phase_ = Phase::NAME;
      return 0;

    case CENTRAL_DIRECTORY_HEADER_SIGNATURE:
      if (!settings().extractMetadata()) {
        // Every member is done; without metadata there is nothing left to read.
        cursor = end;
        startRecord();
        centralDirectoryReached_ = true;
        phase_ = Phase::FINISHED;
        return -1;
      }
      if (needs(CENTRAL_DIRECTORY_HEADER_SIZE)) return 0;
      skipRemaining_ = static_cast<uint64_t>(read16(header_ + 28)) + read16(header_ + 30) + read16(header_ + 32);
      startRecord();
      return 0;

    case END_OF_CENTRAL_DIRECTORY_SIGNATURE:
      if (needs(END_OF_CENTRAL_DIRECTORY_SIZE)) return 0;
      commentRemaining_ = read16(header_ + 20);
      startRecord();
      if (commentRemaining_ > 0) phase_ = Phase::COMMENT;
      return 0;

    case ZIP64_END_OF_CENTRAL_DIRECTORY_SIGNATURE:
      if (needs(ZIP64_END_OF_CENTRAL_DIRECTORY_SIZE)) return 0;
      skipRemaining_ = read64(header_ + 4);
      startRecord();
      return 0;

    case ZIP64_END_LOCATOR_SIGNATURE:
      if (needs(ZIP64_END_LOCATOR_SIZE)) return 0;
      startRecord();
      return 0;

    default:
      QLOG_ERROR("invalid data for an archive signature: 0x%08x", signature);
      cursor = end;
      startRecord();
      return -1;
  }
}

void ZipDataFilter::readZip64Extra() {
  memberZip64_ = false;
  const auto* extra = reinterpret_cast<const unsigned char*>(memberExtra_.data());
  size_t at = 0;
  while (at + EXTRA_BLOCK_HEADER_SIZE <= memberExtra_.size()) {
    const uint16_t id = read16(extra + at);
    const size_t size = read16(extra + at + 2);
    const unsigned char* data = extra + at + EXTRA_BLOCK_HEADER_SIZE;
    if (at + EXTRA_BLOCK_HEADER_SIZE + size > memberExtra_.size()) return;
    if (id == ZIP64_EXTRA_ID) {
      memberZip64_ = true;
      // The 8-byte sizes stand in the order of the header's, each only when the
      // header's field is all ones: the original size, then the compressed one.
      const size_t compressedAt = originalSize32_ == SIZE_IN_ZIP64_EXTRA ? 8 : 0;
      if (compressedRemaining_ == SIZE_IN_ZIP64_EXTRA && compressedAt + 8 <= size) {
        compressedRemaining_ = read64(data + compressedAt);
      }
      return;
    }
    at += EXTRA_BLOCK_HEADER_SIZE + size;
  }
}

int ZipDataFilter::startMember(FilterChainState& state) {
  readZip64Extra();
  const bool encrypted = (memberFlags_ & (FLAG_ENCRYPTED | FLAG_STRONG_ENCRYPTION)) != 0;
  const bool descriptor = (memberFlags_ & FLAG_DATA_DESCRIPTOR) != 0;
  const bool readable = !encrypted && (memberMethod_ == METHOD_STORED || memberMethod_ == METHOD_DEFLATE);
  // Sizes that follow the data are only known in advance when the writer could go
  // back and fill them in; only a deflate stream ends by itself.
  sizeUnknown_ = descriptor && compressedRemaining_ == 0;
  if (sizeUnknown_ && !(readable && memberMethod_ == METHOD_DEFLATE)) {
    QLOG_ERROR("no size for the zip member %s (method %u, flags 0x%04x)", memberName_.c_str(),
               static_cast<unsigned>(memberMethod_), static_cast<unsigned>(memberFlags_));
    return -1;
  }

  const bool budgetSpent = readable && memberMethod_ == METHOD_DEFLATE && state.expansion != nullptr &&
                           state.expansion->spent();
  if (budgetSpent) {
    state.skipContent(state.expansion->reportSpent("the zip member " + memberName_, "member '" + memberName_ + "'"));
    if (sizeUnknown_) {
      // Without its compressed size the next record cannot be found.
      state.flags |= FilterChainState::NEW_ITEM;
      setItemName(memberName_);
      skipRemaining_ = 0;
      phase_ = Phase::FINISHED;
      return 0;
    }
  }
  if (!readable || budgetSpent) {
    // Announced, so the item is known by its name, but its data is passed over.
    state.flags |= FilterChainState::NEW_ITEM;
    setItemName(memberName_);
    skipRemaining_ += compressedRemaining_;
    startRecord();
    if (descriptor) phase_ = Phase::DESCRIPTOR;
    return 0;
  }
  if (sharedStringsMember_.empty() && isSharedStringsName(memberName_)) sharedStringsMember_ = memberName_;
  phase_ = Phase::MEMBER;
  announcing_ = true;
  heldBack_ = 0;
  memberTaken_ = 0;
  memberGiven_ = 0;
  return 0;
}

int ZipDataFilter::readMemberData(const char*& cursor, const char* end, char* out, size_t outSize,
                                  FilterChainState& state, bool& again) {
  again = false;
  char* sink = out;
  size_t room = outSize;
  if (announcing_) {
    if (firstOutput_.size() < outSize) firstOutput_.resize(outSize);
    if (heldBack_ >= outSize) return announce(out, outSize, state);
    sink = firstOutput_.data() + heldBack_;
    room = outSize - heldBack_;
  }

  size_t written = 0;
  bool failed = false;
  const bool ended = readMember(cursor, end, sink, room, written, failed, state);
  if (failed) {
    cursor = end;
    startRecord();
    // What was inflated before the damage is still the member's text.
    if (announcing_ && heldBack_ + written > 0) {
      heldBack_ += written;
      return announce(out, outSize, state);
    }
    announcing_ = false;
    return -1;
  }
  if (ended) endMember();
  if (abandoned_) {
    cursor = end;
    phase_ = Phase::FINISHED;
  }
  if (announcing_) {
    heldBack_ += written;
    if (ended || heldBack_ >= outSize) return announce(out, outSize, state);
    again = true;
    return 0;
  }
  if (written > 0) return static_cast<int>(written);
  again = true;
  return 0;
}

bool ZipDataFilter::readMember(const char*& cursor, const char* end, char* sink, size_t room, size_t& written,
                               bool& failed, FilterChainState& state) {
  const size_t available = static_cast<size_t>(end - cursor);
  if (memberMethod_ == METHOD_STORED) {
    const size_t count = static_cast<size_t>(std::min<uint64_t>(compressedRemaining_, std::min(available, room)));
    std::memcpy(sink, cursor, count);
    cursor += count;
    compressedRemaining_ -= count;
    written = count;
    return compressedRemaining_ == 0;
  }

  ExpansionBudget* budget = state.expansion;
  if (budget != nullptr) {
    if (budget->spent()) {
      const std::string cause =
          budget->reportSpent("the rest of the zip member " + memberName_, "member '" + memberName_ + "'");
      leaveMemberUnread(state, cause);
      return true;
    }
    room = static_cast<size_t>(budget->allow(room));
  }

  const size_t input =
      sizeUnknown_ ? available : static_cast<size_t>(std::min<uint64_t>(compressedRemaining_, available));
  inflater_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(cursor));
  inflater_.avail_in = static_cast<uInt>(std::min(input, static_cast<size_t>(UINT_MAX)));
  inflater_.next_out = reinterpret_cast<Bytef*>(sink);
  inflater_.avail_out = static_cast<uInt>(std::min(room, static_cast<size_t>(UINT_MAX)));
  const uInt inputGiven = inflater_.avail_in;
  const uInt roomGiven = inflater_.avail_out;
  const int result = inflate(&inflater_, Z_NO_FLUSH);
  const size_t consumed = inputGiven - inflater_.avail_in;
  written = roomGiven - inflater_.avail_out;
  cursor += consumed;
  if (!sizeUnknown_) compressedRemaining_ -= consumed;
  if (budget != nullptr) budget->spend(written);
  memberTaken_ += consumed;
  memberGiven_ += written;

  if (result == Z_STREAM_END) {
    // The next record starts where the deflate stream ended.
    inflateReset(&inflater_);
    return true;
  }
  if (result == Z_OK) {
    const FilterSettings::Limits& limits = settings().limits();
    if (memberGiven_ >= limits.expansionRatioFrom &&
        memberGiven_ > static_cast<uint64_t>(limits.expansionRatio) * memberTaken_) {
      QLOG_WARN("Skipped the rest of the zip member %s: it expands over %u times its compressed size",
                memberName_.c_str(), static_cast<unsigned>(limits.expansionRatio));
      leaveMemberUnread(state, "member '" + memberName_ + "': it expands over " +
                                   std::to_string(limits.expansionRatio) + " times its compressed size");
      return true;
    }
    return false;
  }
  // Z_BUF_ERROR here means the member's data ran out before its deflate stream
  // ended: as broken as corrupt data.
  QLOG_ERROR("inflate() failed with error: %d (broken zip?)", result);
  inflateReset(&inflater_);
  failed = true;
  return false;
}

void ZipDataFilter::leaveMemberUnread(FilterChainState& state, const std::string& cause) {
  state.skipContent(cause);
  inflateReset(&inflater_);
  if (sizeUnknown_) {
    QLOG_WARN("Skipped the rest of the zip archive after member %s: its size is only known after its data",
              memberName_.c_str());
    abandoned_ = true;
    return;
  }
  skipRemaining_ += compressedRemaining_;
  compressedRemaining_ = 0;
}

void ZipDataFilter::endMember() {
  startRecord();
  if ((memberFlags_ & FLAG_DATA_DESCRIPTOR) != 0) phase_ = Phase::DESCRIPTOR;
}

int ZipDataFilter::announce(char* out, size_t outSize, FilterChainState& state) {
  const size_t count = std::min(heldBack_, outSize);
  if (count > 0) std::memcpy(out, firstOutput_.data(), count);
  if (heldBack_ > count) {
    backlog_.assign(firstOutput_.begin() + static_cast<std::ptrdiff_t>(count),
                    firstOutput_.begin() + static_cast<std::ptrdiff_t>(heldBack_));
    backlogSent_ = 0;
  }
  state.flags |= FilterChainState::NEW_ITEM;
  setItemName(memberName_);
  announcing_ = false;
  heldBack_ = 0;
  return static_cast<int>(count);
}

int ZipDataFilter::emitBacklog(char* out, size_t outSize) {
  const size_t count = std::min(backlog_.size() - backlogSent_, outSize);
  std::memcpy(out, backlog_.data() + backlogSent_, count);
  backlogSent_ += count;
  if (backlogSent_ == backlog_.size()) {
    backlog_.clear();
    backlogSent_ = 0;
  }
  return static_cast<int>(count);
}

int ZipDataFilter::finalUpdate(char* out, size_t outSize, FilterChainState& state) {
  if (!skippedBeforeReading_.empty()) {
    state.skipContent(skippedBeforeReading_);
    skippedBeforeReading_.clear();
  }
  if (backlogSent_ < backlog_.size()) return emitBacklog(out, outSize);
  // A member cut off by the end of the input still gets what was read of it.
  if (announcing_) return announce(out, outSize, state);
  // An archive cut off before its central directory has its strings chosen now,
  // before the last member's cells have finished.
  announceUnusedStrings(state);
  if (unusedStrings_ == UnusedStrings::ANNOUNCED) return emitUnusedStrings(out, outSize);
  return 0;
}

bool ZipDataFilter::announceUnusedStrings(FilterChainState& state) {
  if (unusedStrings_ != UnusedStrings::PENDING) return false;
  // Decided once: a package whose relationships name no shared-strings part, or
  // whose strings are all in use already (they stay so), has nothing to hand on.
  unusedStrings_ = UnusedStrings::HANDED_ON;
  if (stringTable().empty()) return false;
  const PackageRelationTriple* part = nullptr;
  for (const PackageRelationTriple& relation : relations()) {
    if (relation.type == SHARED_STRINGS_RELATION_TYPE) {
      part = &relation;
      break;
    }
  }
  // Without a relationship the member that bears the table's name stands for it.
  const std::string& name = part != nullptr ? part->target : sharedStringsMember_;
  if (name.empty() || unusedStrings().empty()) return false;
  unusedStrings_ = UnusedStrings::ANNOUNCED;
  state.flags |= FilterChainState::NEW_ITEM;
  setItemName(name);
  return true;
}

int ZipDataFilter::emitUnusedStrings(char* out, size_t outSize) {
  unusedStrings_ = UnusedStrings::HANDED_ON;
  const std::string text = unusedStrings();
  if (text.empty()) return 0;
  backlog_.assign(text.begin(), text.end());
  backlogSent_ = 0;
  return emitBacklog(out, outSize);
}

std::unique_ptr<DataFilter> ZipDataFilter::sharedStringsFilter() {
  // The member itself comes first: every string reaches the detectors in the cells
  // that show it, or at the end.
  if (!sharedStringsPartRead_) {
    sharedStringsPartRead_ = true;
    return std::make_unique<NullFilter>();
  }
  // Then the strings no cell used, handed on as plain lines.
  return std::make_unique<IdFilter>(settings().with(FilterSettings::SKIP_FILE_TYPE_CHECK));
}

std::unique_ptr<DataFilter> ZipDataFilter::makeChildFilter(const char* data, size_t len, const std::string& mime,
                                                           const std::string& itemName, const FilterSettings&,
                                                           const FilterChainState*) {
  // The item path carries the names of the outer containers before the last "//";
  // relationships name parts relative to this package.
  const size_t outer = itemName.rfind("//");
  const std::string name = outer == std::string::npos ? itemName : itemName.substr(outer + 2);

  // folder/_rels/file.rels declares the relationships of folder/file.
  if ((mime == "text/xml" || mime == "application/xml") && name.size() >= 11 && qvp::str::endsWith(name, ".rels")) {
    const size_t suffix = name.size() - 5;
    const size_t last = name.rfind('/', suffix - 1);
    if (last != std::string::npos && last > 0) {
      const size_t previous = name.rfind('/', last - 1);
      const size_t folder = previous == std::string::npos ? 0 : previous + 1;
      if (name.compare(folder, 5, "_rels") == 0) {
        const std::string source = name.substr(0, folder) + name.substr(last + 1, suffix - last - 1);
        return std::make_unique<OpenPackageRelationshipsFilter>(settings(), source, this);
      }
    }
  }

  // An OpenDocument package has no rels parts; its "mimetype" part marks meta.xml.
  if (name == "mimetype" && mime == "text/plain") {
    const size_t prefixLength = sizeof(OPENDOCUMENT_MIME_PREFIX) - 1;
    const size_t baseLength = sizeof(STAROFFICE_BASE_MIME) - 1;
    if ((len > prefixLength && std::memcmp(data, OPENDOCUMENT_MIME_PREFIX, prefixLength) == 0) ||
        (len == baseLength && std::memcmp(data, STAROFFICE_BASE_MIME, baseLength) == 0)) {
      addPackageRelation("", OPENDOCUMENT_METADATA_RELATION_TYPE, "meta.xml");
    }
  }

  const PackageRelationTriple* relation = relationTo(name);
  if (relation != nullptr) {
    if (relation->type == SHARED_STRINGS_RELATION_TYPE && !stringTable().empty()) return sharedStringsFilter();
    return filterForRelationType(relation->type, settings());
  }
  // Relationships may come after the parts they name.
  if (!stringTable().empty() && name == sharedStringsMember_) return sharedStringsFilter();
  return nullptr;
}

}  // namespace cf
