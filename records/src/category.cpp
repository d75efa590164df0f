/*
 * Maps a file name to a category number by its ending alone, never opening the file. category_of
 * lowers the name, tries the compound package suffixes, then looks up the text after the last dot
 * in a constant table; whatever matches nothing becomes category_other.
 */
#include "corv/category.hpp"

#include <string>

namespace corv {
namespace {

// `ext` must be lower case and without its dot, because category_of compares it with an already
// lowered ending; an entry such as "PNG" or ".png" would never match.
struct Extension {
  std::string_view ext;
  std::size_t category;
};

// Grouped by category. The table is small and consulted once per file, so a
// linear scan is the clearest form.
constexpr Extension extensions[] = {
    {"avif", 0}, {"bmp", 0}, {"cr2", 0}, {"gif", 0}, {"heic", 0}, {"heif", 0}, {"ico", 0},
    {"jpeg", 0}, {"jpg", 0}, {"nef", 0}, {"png", 0}, {"psd", 0}, {"raw", 0}, {"svg", 0},
    {"tif", 0}, {"tiff", 0}, {"webp", 0},
    {"3gp", 1}, {"avi", 1}, {"flv", 1}, {"m4v", 1}, {"mkv", 1}, {"mov", 1}, {"mp4", 1},
    {"mpeg", 1}, {"mpg", 1}, {"ogv", 1}, {"webm", 1}, {"wmv", 1},
    {"aac", 2}, {"flac", 2}, {"m4a", 2}, {"mid", 2}, {"midi", 2}, {"mp3", 2}, {"oga", 2},
    {"ogg", 2}, {"opus", 2}, {"wav", 2}, {"wma", 2},
    {"azw3", 3}, {"csv", 3}, {"djvu", 3}, {"doc", 3}, {"docx", 3}, {"epub", 3}, {"json", 3},
    {"log", 3}, {"md", 3}, {"mobi", 3}, {"odp", 3}, {"ods", 3}, {"odt", 3}, {"pdf", 3},
    {"ppt", 3}, {"pptx", 3}, {"rtf", 3}, {"tex", 3}, {"txt", 3}, {"xls", 3}, {"xlsx", 3},
    {"xml", 3}, {"yaml", 3}, {"yml", 3},
    {"7z", 4}, {"bz2", 4}, {"cab", 4}, {"gz", 4}, {"lz", 4}, {"lzma", 4}, {"rar", 4},
    {"tar", 4}, {"tbz2", 4}, {"tgz", 4}, {"txz", 4}, {"xz", 4}, {"zip", 4}, {"zst", 4},
    {"apk", 5}, {"app", 5}, {"appimage", 5}, {"bin", 5}, {"dmg", 5}, {"exe", 5}, {"jar", 5},
    {"msi", 5}, {"run", 5}, {"xapk", 5},
    {"crx", 6}, {"deb", 6}, {"flatpak", 6}, {"flatpakref", 6}, {"pkg", 6}, {"rpm", 6},
    {"snap", 6}, {"vsix", 6}, {"whl", 6}, {"xpi", 6},
    {"bash", 7}, {"bat", 7}, {"cmd", 7}, {"fish", 7}, {"js", 7}, {"lua", 7}, {"mjs", 7},
    {"php", 7}, {"pl", 7}, {"ps1", 7}, {"py", 7}, {"rb", 7}, {"reg", 7}, {"sh", 7},
    {"ts", 7}, {"vbs", 7}, {"zsh", 7},
    {"img", 8}, {"iso", 8}, {"qcow2", 8}, {"vdi", 8}, {"vhd", 8}, {"vhdx", 8}, {"vmdk", 8},
    {"wim", 8},
    {"otf", 9}, {"ttc", 9}, {"ttf", 9}, {"woff", 9}, {"woff2", 9},
    {"torrent", 10},
};

// Arch Linux style package archives are packages although zst, xz and gz
// alone are archives.
constexpr std::string_view package_suffixes[] = {".pkg.tar.zst", ".pkg.tar.xz", ".pkg.tar.gz"};

}  // namespace

std::size_t category_of(std::string_view file_name) {
  std::string lower(file_name);
  for (char& c : lower) {
    // Folds ASCII letters only, independent of the locale, so the bytes of UTF-8 names pass
    // through unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view name = lower;
  // Must come before the last-dot lookup: "a.pkg.tar.zst" would otherwise be seen as "zst" and
  // give 4 instead of 6. "a.tar.zst" still gives 4.
  for (std::string_view suffix : package_suffixes) {
    if (name.ends_with(suffix)) return 6;
  }
  const std::size_t dot = name.rfind('.');
  // A dot at the very start marks a hidden file, not an extension: ".zip" is category_other, while
  // ".a.zip" gives 4.
  if (dot == std::string_view::npos || dot == 0) return category_other;
  // Only the last part counts, so "a.tar.gz" is looked up as "gz". A name ending in a dot gives an
  // empty extension, which no entry matches.
  const std::string_view ext = name.substr(dot + 1);
  for (const Extension& e : extensions) {
    if (e.ext == ext) return e.category;
  }
  return category_other;
}

}  // namespace corv
