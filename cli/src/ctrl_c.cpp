/*
 * Turns SIGINT into a cancellation by blocking it and waiting for it on a detached thread.
 */
#include "ctrl_c.hpp"

#include <csignal>
#include <pthread.h>
#include <thread>

namespace corv {

bool watch_ctrl_c(const CancelToken& token) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  try {
    std::thread([token, set] {
      int sig = 0;
      while (sigwait(&set, &sig) != 0) {
      }
      token.cancel();
    }).detach();
  } catch (const std::system_error&) {
    // With no thread to take it, a blocked SIGINT would do nothing at all.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  return true;
}

}  // namespace corv
