#pragma once
// Readers of the records that replies carry. Each takes a held JSON value and
// gives the record or the first problem's text (`message`, no position).
#include "corv/item.hpp"
#include "corv/json.hpp"
#include "corv/response.hpp"

#include <vector>

namespace corv {

json::Result<std::vector<Item>> read_item_list(const json::Value& v);
json::Result<Report> read_report(const json::Value& v);
json::Result<Tuned> read_tuned(const json::Value& v);
json::Result<Profile> read_profile(const json::Value& v);
json::Result<Tuning> read_tuning(const json::Value& v);
// read_item, read_status and read_item_kind: corv/item.hpp;
// read_config_json: corv/config_json.hpp.

}  // namespace corv
