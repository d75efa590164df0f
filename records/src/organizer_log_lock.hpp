#pragma once
// Exclusive access to one organizer log across the threads of this process
// and across processes (`corv undo` runs beside the service).
#include <filesystem>
#include <mutex>

namespace corv {

class OrganizerLogLock {
 public:
  explicit OrganizerLogLock(const std::filesystem::path& log);
  ~OrganizerLogLock();
  OrganizerLogLock(const OrganizerLogLock&) = delete;
  OrganizerLogLock& operator=(const OrganizerLogLock&) = delete;

 private:
  std::unique_lock<std::mutex> local_;
  int fd_ = -1;
};

// "organizer.lock" beside "organizer.log".
std::filesystem::path organizer_lock_path(const std::filesystem::path& log);

}  // namespace corv
