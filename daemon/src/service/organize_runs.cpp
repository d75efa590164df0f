#include "features.hpp"

namespace corv {

// The organizer is not part of this build yet: finished downloads stay where
// the engine put them, and the two organizer requests answer with an error.
namespace {
constexpr const char* kOrganizerUnavailable = "O organizador ainda não está disponível neste serviço.";
}

std::optional<Result<std::filesystem::path, OrganizerError>> organize_finished_file(const std::filesystem::path&,
                                                                                    const std::filesystem::path&,
                                                                                    const std::filesystem::path&) {
  return std::nullopt;
}

Result<Report, ServiceError> organize_folder(const std::filesystem::path&, const std::filesystem::path&) {
  return fail(ServiceError::invalid(kOrganizerUnavailable));
}

Result<std::uint64_t, ServiceError> undo_organize_run(const std::filesystem::path&) {
  return fail(ServiceError::invalid(kOrganizerUnavailable));
}

}  // namespace corv
