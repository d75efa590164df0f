#include "backend/item_refresh.hpp"

#include "backend/service_connection.hpp"

#include <utility>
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

namespace {

// The listing, decoded only when its bytes differ from the last one: a
// window open on a large queue that does not change then costs a compare,
// not a decode of every item, twice a second.
// A listing the service refused with a reason leaves that reason in
// `refused`; `turned_away` tells the service's own refusal from a reply
// that is no reply at all.
std::optional<ItemList> list_items(Backend& b, std::optional<std::string>& refused, bool& turned_away) {
  auto line = send_request_line(b, request::List{});
  if (!line) return std::nullopt;
  if (!b.list_line.empty() && *line == b.list_line) return b.listed;
  auto reply = decode_reply_line(b, *line);
  if (!reply) {
    refused = std::move(reply).error();
    // An error reply keeps the connection; a line that is not a reply
    // drops it.
    turned_away = b.connection.has_value();
    return std::nullopt;
  }
  auto* items = std::get_if<response::Items>(&*reply);
  if (items == nullptr) return std::nullopt;
  b.listed = ItemList(std::move(items->items));
  b.list_line = std::move(line).value();
  return b.listed;
}

}  // namespace

void refresh_items(Backend& b) {
  std::optional<std::string> refused;
  bool turned_away = false;
  std::optional<ItemList> listed = list_items(b, refused, turned_away);
  if (!listed) {
    // A service that serves too many clients says so and closes the
    // connection: its reason is shown once, not at every tick, and the
    // next tick asks again on a new connection.
    if (refused) b.connection.reset();
    const bool tell = refused && refused != b.refusal;
    b.refusal = std::move(refused);
    if (tell) b.refusal_shown = b.refusal;
    b.state->with([&](ClientState& s) {
      s.connected = false;
      s.turned_away = turned_away;
      s.speeds.clear();
      if (tell) s.error = *b.refusal;
    });
    return;
  }
  b.refusal.reset();
  // The refusal the window still shows is over: it is taken back, unless
  // the window has shown another error since.
  const std::optional<std::string> shown = std::exchange(b.refusal_shown, std::nullopt);
  const std::vector<Item>& items = listed->get();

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

  // Every item's sample is taken now. From the same listing as last time
  // (the usual case) only the instants move.
  if (b.samples_serial == listed->serial()) {
    for (auto& [id, sample] : b.samples) sample.at = now;
  } else {
    std::map<std::uint64_t, Sample> samples;
    for (const Item& item : items) samples[item.id] = Sample{item.downloaded, now};
    b.samples = std::move(samples);
    b.samples_serial = listed->serial();
  }

  b.state->with([&](ClientState& s) {
    s.connected = true;
    s.turned_away = false;
    if (shown && s.error == shown) s.error.reset();
    s.items = std::move(*listed);
    s.speeds = std::move(speeds);
    if (fetched) s.config = std::move(fetched);
  });
}

}  // namespace corv
