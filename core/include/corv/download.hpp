#pragma once
// The engine's one entry point: one http or https URL to a checked file in a
// destination folder. Synchronous: it blocks the calling thread (segment
// workers run on threads of their own) and returns early when the token is
// cancelled.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corv/cancel.hpp"
#include "corv/download_options.hpp"
#include "corv/engine_error.hpp"
#include "corv/http_client.hpp"
#include "corv/result.hpp"

namespace corv {

struct DownloadUrl {
  std::string text;    // normalised form, as requested and as the resume record keeps it
  std::string scheme;  // "http" or "https"
  std::string host;    // lower case
};

// InvalidUrl with the parser's description, or "esquema não suportado: {}"
// for any scheme but http and https.
Result<DownloadUrl, EngineError> parse_download_url(std::string_view text);

// InvalidHeader naming the first pair whose name is not an HTTP token or
// whose value holds a byte other than tab or 0x20..0x7E.
Result<HeaderMap, EngineError> build_header_map(const std::vector<std::pair<std::string, std::string>>& pairs);

// The path of the finished file; nothing when the token was cancelled (the
// work files stay for a later resume); or the error that ended it.
Result<std::optional<std::filesystem::path>, EngineError> download(const HttpClientHandle& client,
                                                                   std::string_view url,
                                                                   const std::filesystem::path& dir,
                                                                   const DownloadOptions& options,
                                                                   const CancelToken& token, Progress& progress);

}  // namespace corv
