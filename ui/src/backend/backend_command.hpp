#pragma once
// What the window asks of the backend thread, and the channel that carries it.
#include "corv/config.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corv {

namespace command {
struct Add {
  std::vector<std::string> urls;
  std::optional<std::string> dest_dir;  // trimmed; none when the field was empty
  bool start_paused = false;
  bool operator==(const Add&) const = default;
};
struct Pause {
  std::uint64_t id = 0;
  bool operator==(const Pause&) const = default;
};
struct Resume {
  std::uint64_t id = 0;
  bool operator==(const Resume&) const = default;
};
struct Remove {
  std::uint64_t id = 0;
  bool delete_partial = false;
  bool operator==(const Remove&) const = default;
};
struct SetConfig {
  Config config;
  bool operator==(const SetConfig&) const = default;
};
struct AutoTune {
  bool measure = false;
  bool organize = false;
  bool operator==(const AutoTune&) const = default;
};
struct OrganizeExisting {
  std::optional<std::string> dir;  // trimmed; none when the field was empty
  bool operator==(const OrganizeExisting&) const = default;
};
struct UndoOrganize {
  bool operator==(const UndoOrganize&) const = default;
};
}  // namespace command

using BackendCommand = std::variant<command::Add, command::Pause, command::Resume, command::Remove,
                                    command::SetConfig, command::AutoTune, command::OrganizeExisting,
                                    command::UndoOrganize>;

// Unbounded first-in-first-out queue shared by the two ends of the channel.
class CommandQueue;

// The window's end. Sending never blocks and never fails visibly: once the
// receiving end is gone, a command is dropped. Releasing the last sender
// closes the channel; commands already queued are still received.
class CommandSender {
 public:
  CommandSender() = default;
  explicit CommandSender(std::shared_ptr<CommandQueue> q);
  CommandSender(const CommandSender&);
  CommandSender& operator=(const CommandSender&);
  CommandSender(CommandSender&&) noexcept;
  CommandSender& operator=(CommandSender&&) noexcept;
  ~CommandSender();
  void send(BackendCommand cmd) const;

 private:
  void release();
  std::shared_ptr<CommandQueue> q_;
};

// The backend's end. Releasing it makes later sends drop their commands.
class CommandReceiver {
 public:
  CommandReceiver() = default;
  explicit CommandReceiver(std::shared_ptr<CommandQueue> q);
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept;
  CommandReceiver(const CommandReceiver&) = delete;
  CommandReceiver& operator=(const CommandReceiver&) = delete;
  ~CommandReceiver();

  // The next command without waiting; none when the queue is empty.
  std::optional<BackendCommand> try_receive();
  // Waits until a command arrives or the channel is closed and empty (none).
  std::optional<BackendCommand> receive();
  // True once every sender is gone and nothing is left to receive.
  bool closed_and_empty() const;
  enum class Wait { Command, Timeout, Closed };
  // Waits until a command is queued (Command, left in the queue), the
  // channel is closed and empty (Closed), or `deadline` passes (Timeout).
  Wait wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  std::shared_ptr<CommandQueue> q_;
};

struct CommandChannel {
  CommandSender sender;
  CommandReceiver receiver;
};
CommandChannel make_command_channel();

}  // namespace corv
