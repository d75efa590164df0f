// Stand-in for the settings defaults until the settings module is linked in;
// weak, so the real definition wins as soon as it is present.
#include "corv/config.hpp"

namespace corv {
__attribute__((weak)) Config default_config() {
  Config c;
  c.download_dir = "/tmp/Downloads";
  return c;
}
}  // namespace corv
