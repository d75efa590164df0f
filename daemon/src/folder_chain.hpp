#pragma once
#include "corv/result.hpp"
#include "corv/service_error.hpp"

#include <filesystem>

namespace corv {

// Creates `folder` and every missing ancestor with mode 0700; a folder that
// already exists is left as it is.
VoidResult<ServiceError> make_folder_chain(const std::filesystem::path& folder);

}  // namespace corv
