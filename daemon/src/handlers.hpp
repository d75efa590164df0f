#pragma once
// The queue and settings requests. Each runs to its end without waiting on
// the network and leaves "queue.json" saved when it changed the queue.
#include "corv/item.hpp"
#include "shared_state.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace corv {

// The fields of an add request (this file stays apart from the request
// records, whose `Request` name the HTTP client's header also uses).
Result<std::uint64_t, ServiceError> add_item(const StateHandle& state, const std::string& url, const Headers& headers,
                                             const std::optional<std::string>& dest_dir,
                                             const std::optional<std::string>& file_name,
                                             const std::optional<std::string>& sha256);
std::vector<Item> list_items(SharedState& state);
VoidResult<ServiceError> pause_item(SharedState& state, std::uint64_t id);
VoidResult<ServiceError> resume_item(const StateHandle& state, std::uint64_t id);
VoidResult<ServiceError> remove_item(const StateHandle& state, std::uint64_t id, bool delete_partial);
Config get_config(SharedState& state);
// Validates, builds the new HTTP client, writes "config.toml", then swaps
// rate, client and settings; any failure changes nothing.
VoidResult<ServiceError> set_config(const StateHandle& state, const Config& config);
// The same with the new settings made from the current ones inside the one
// settings lock, so a change computed from them (auto-tune) never undoes a
// change saved meanwhile.
VoidResult<ServiceError> update_config(const StateHandle& state, const std::function<Config(const Config&)>& change);

// Whether an add of this (trimmed) address is a torrent.
bool is_torrent_address(std::string_view url);

}  // namespace corv
