#pragma once
// How the window stands with the service, as the last listing left it.

namespace corv {

enum class ServiceLink {
  Connecting,  // nothing answered (yet): the service may be starting
  TurnedAway,  // the service runs and refuses the window for now
  Connected,
};

}  // namespace corv
