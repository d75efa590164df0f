/*
 * Checks the pure naming rules of the organizer: which category a file name falls into, what that
 * category's folder is called, and how a number is put into a name that is taken. Categories are
 * plain indexes shared by category_of and category_folder, so their order matters.
 */
#include "corv/organizer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corv {
namespace {

struct CategoryCase {
  std::string name;
  std::size_t category;
};

TEST(CategoryOf, PicksTheCategoryFromTheName) {
  // The double ending counts only after a further name: "tool.pkg.tar.zst" is a package (6), but
  // "pkg.tar.zst" is an ordinary archive (4). A leading dot starts no extension, so ".jpg" is 11.
  const CategoryCase cases[] = {
      {"Foto.JPG", 0}, {"video.MKV", 1}, {"song.flac", 2}, {"notes.yml", 3}, {"archive.tar.gz", 4},
      {"tool.pkg.tar.zst", 6}, {"TOOL.PKG.TAR.XZ", 6}, {"tool.pkg.tar.gz", 6}, {"tool.tar.zst", 4},
      {"x.flatpakref", 6}, {"x.appimage", 5}, {"disk.qcow2", 8}, {"font.woff2", 9}, {"file.torrent", 10},
      {"run.PS1", 7}, {"a.7z", 4}, {"clip.3gp", 1}, {"book.azw3", 3}, {"pkg.tar.zst", 4},
      // Everything else is "Outros".
      {"README", 11}, {".bashrc", 11}, {".jpg", 11}, {"name.", 11}, {"a.b", 11}, {"x.backup", 11},
      {"x.torrents", 11}, {"x.abcdefghi", 11}, {"", 11}, {"foto.jpg.part", 11},
      {"v\xC3\xAD" "deo.\xC3\x89XE", 11},  // only A to Z are lower-cased
  };
  for (const CategoryCase& c : cases) EXPECT_EQ(category_of(c.name), c.category) << c.name;
}

TEST(CategoryFolders, HaveTheirExactNames) {
  const char* expected[] = {"Imagens", "Vídeos",  "Músicas", "Documentos",       "Compactados", "Executáveis",
                            "Pacotes", "Scripts", "Imagens de disco", "Fontes", "Torrents",    "Outros"};
  // The table must keep at least category_count names, or this loop reads past its end.
  for (std::size_t i = 0; i < category_count; ++i) EXPECT_EQ(category_folder(i), expected[i]);
  EXPECT_EQ(category_folder(99), "Outros");
}

TEST(FreeNameCandidate, NumbersBeforeTheExtension) {
  struct Case {
    const char* name;
    std::uint64_t n;
    const char* expected;
  } cases[] = {
      {"photo.jpg", 0, "photo.jpg"},     {"photo.jpg", 1, "photo (1).jpg"},
      {"photo.jpg", 12, "photo (12).jpg"}, {"archive.tar.gz", 2, "archive.tar (2).gz"},
      {"README", 1, "README (1)"},       {".bashrc", 1, ".bashrc (1)"},
      {"name.", 3, "name (3)."},         {"a.b.c", 1, "a.b (1).c"},
  };
  // The number goes before the last dot, and 0 leaves the name unchanged.
  for (const Case& c : cases) EXPECT_EQ(free_name_candidate(c.name, c.n), c.expected) << c.name << " " << c.n;
}

}  // namespace
}  // namespace corv
