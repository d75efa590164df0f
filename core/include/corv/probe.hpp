#pragma once
// The probe request that precedes every download, and the file-name and
// header-number rules that go with it.
#include "corv/engine_error.hpp"
#include "corv/http_client.hpp"
#include "corv/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corv {

struct ProbeInfo {
  std::optional<std::uint64_t> size;  // total size; absent when not told
  std::string file_name;              // suggested, already sanitised, never empty
  std::optional<std::string> etag;    // verbatim
  std::optional<std::string> last_modified;
  bool ranges = false;  // 206 with a usable total: the segmented road is open
};

// One GET with "Range: bytes=0-0" and "Accept-Encoding: identity" after the
// item's headers. Network when no answer came, HttpStatus for a status
// outside 2xx other than 416. The Connection overload lets a caller keep the
// probe's connection for its next request. A fired `token` ends the request
// at once with a Network error; callers tell it apart by asking the token.
Result<ProbeInfo, EngineError> probe_url(Connection& connection, const std::string& url,
                                         const HeaderMap& headers, const CancelToken* token = nullptr);
Result<ProbeInfo, EngineError> probe_url(const HttpClientHandle& client, const std::string& url,
                                         const HeaderMap& headers, const CancelToken* token = nullptr);

// The suggested name: from a Content-Disposition value (ignored unless it is
// header text), else from the last segment of the final address's path, then
// sanitised.
std::string file_name_from_disposition(const std::string* content_disposition,
                                       std::string_view final_url);
std::string file_name_from_disposition(const ResponseHead& head);

// A single, safe file name: the part after the last "/" or "\", without
// control characters, each bidirectional control (replace_bidi_controls) an
// "_", trimmed, without leading dots; "download" when empty. A name that
// ends like a download's work file (".part", ".part.json", ".part.json.tmp",
// in any case, trailing dots aside) gets an "_" appended.
std::string sanitize_file_name(std::string_view name);

// The text as UTF-8 (invalid sequences as U+FFFD) with every bidirectional
// control (U+202A..U+202E, U+2066..U+2069, U+200E, U+200F, U+061C) replaced
// by "_", so that a name shows its characters in their stored order.
std::string replace_bidi_controls(std::string_view text);

// %XX escapes decoded, malformed ones kept; the bytes as UTF-8 with every
// invalid sequence replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view bytes);

// An optional "+" then decimal digits only, fitting 64 bits; else nothing.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// The total after the last "/" of a Content-Range value ("bytes 0-0/5000" -> 5000).
std::optional<std::uint64_t> content_range_total(std::string_view value);
// The start of "bytes START-END/TOTAL" (exactly lower-case "bytes ").
std::optional<std::uint64_t> content_range_start(std::string_view value);

}  // namespace corv
