// corvane: the desktop window of the download manager.
#include "app/window.hpp"

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const int status = corv::app_main(argc, argv);
  // The backend and helper threads are abandoned with the process: ending it
  // here, without running static destructors under their feet.
  std::fflush(nullptr);
  std::_Exit(status);
}
