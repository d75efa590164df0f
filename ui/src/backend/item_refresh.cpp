#include "backend/item_refresh.hpp"

#include "backend/service_connection.hpp"

#include <variant>

namespace corv {

double instant_rate(const std::optional<Sample>& previous, std::uint64_t downloaded, Clock::time_point now) {
  if (!previous || now <= previous->at) return 0.0;
  const std::uint64_t gained = downloaded >= previous->downloaded ? downloaded - previous->downloaded : 0;
  const double seconds = std::chrono::duration<double>(now - previous->at).count();
  return static_cast<double>(gained) / seconds;
}

double smoothed_speed(std::optional<double> previous_speed, double rate) {
  const double prev = previous_speed.value_or(rate);
  return prev + (rate - prev) * kSpeedWeight;
}

void refresh_items(Backend& b) {
  auto listed = send_request(b, request::List{});
  auto* items_reply = listed ? std::get_if<response::Items>(&*listed) : nullptr;
  if (items_reply == nullptr) {
    b.state->with([](ClientState& s) {
      s.connected = false;
      s.speeds.clear();
    });
    return;
  }
  std::vector<Item> items = std::move(items_reply->items);

  const bool need_config = b.state->with([](ClientState& s) { return !s.config.has_value(); });
  std::optional<Config> fetched;
  if (need_config) {
    auto got = send_request(b, request::GetConfig{});
    if (got) {
      if (auto* c = std::get_if<response::Config>(&*got)) fetched = std::move(c->config);
    }
  }

  const Clock::time_point now = b.env.now();
  std::map<std::uint64_t, double> speeds;
  for (const Item& item : items) {
    if (item.status != Status::Downloading) continue;
    std::optional<Sample> sample;
    if (auto it = b.samples.find(item.id); it != b.samples.end()) sample = it->second;
    const double rate = instant_rate(sample, item.downloaded, now);
    const std::optional<double> previous = b.state->with([&](ClientState& s) -> std::optional<double> {
      auto it = s.speeds.find(item.id);
      if (it == s.speeds.end()) return std::nullopt;
      return it->second;
    });
    speeds[item.id] = smoothed_speed(previous, rate);
  }

  std::map<std::uint64_t, Sample> samples;
  for (const Item& item : items) samples[item.id] = Sample{item.downloaded, now};
  b.samples = std::move(samples);

  b.state->with([&](ClientState& s) {
    s.connected = true;
    s.items = std::move(items);
    s.speeds = std::move(speeds);
    if (fetched) s.config = std::move(fetched);
  });
}

}  // namespace corv
