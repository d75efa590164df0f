#pragma once
// The file-type categories that the organizer sorts files into, and the rule
// that picks one from a file name. Also used by the desktop program to count
// downloads per category.
#include <array>
#include <cstddef>
#include <string_view>

namespace corv {

inline constexpr std::size_t category_count = 12;
inline constexpr std::size_t category_other = 11;  // "Outros"

// Sub-folder names, by category index.
inline constexpr std::array<std::string_view, category_count> category_folders = {
    "Imagens",     "Vídeos",  "Músicas", "Documentos",       "Compactados", "Executáveis",
    "Pacotes",     "Scripts", "Imagens de disco", "Fontes", "Torrents",    "Outros",
};

// Category index (0 to 11) of a file name (a name, not a path). Pure.
std::size_t category_of(std::string_view file_name);

inline std::string_view category_folder(std::size_t index) {
  return category_folders[index < category_count ? index : category_other];
}

}  // namespace corv
