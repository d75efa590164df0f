#pragma once
// The JSON object of a whole Config: its 21 keys in declaration order.
#include "corv/config.hpp"
#include "corv/json.hpp"

#include <string>

namespace corv {

// Every key is optional (absent keys come from default_config, called once);
// unknown keys are skipped; nothing is validated here.
json::Result<Config> read_config_json(const json::Value& v);

// Appends the object; fails with "path contains invalid UTF-8 characters"
// when download_dir is not UTF-8. Non-finite floats are written null.
VoidResult<std::string> write_config_json(json::Writer& w, const Config& c);

}  // namespace corv
