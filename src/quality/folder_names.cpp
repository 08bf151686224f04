/*
 * Maps a folder language to its pair of set-aside subfolder names, taken from a fixed table.
 * reserved_folder_names builds on folder_names and appends "RAW", so the reserved list and the
 * folder names always agree.
 */
#include "quality/folder_names.hpp"

#include <array>
#include <string_view>


namespace quality::grouping {
namespace {

struct Names {
  std::string_view similar;
  std::string_view bad_shots;
};

// By folder language: en, cs, de, fr, es, it, pl, sk.
constexpr std::array<Names, 8> kNames{{
    {"Multiple similar photos", "Bad shots"},
    {"Více podobných fotek", "Nepovedené záběry"},
    {"Mehrere ähnliche Fotos", "Misslungene Fotos"},
    {"Plusieurs photos similaires", "Photos ratées"},
    {"Varias fotos similares", "Fotos fallidas"},
    {"Più foto simili", "Scatti venuti male"},
    {"Wiele podobnych zdjęć", "Nieudane ujęcia"},
    {"Viacero podobných fotiek", "Nepodarené zábery"},
}};

}  // namespace

std::pair<std::string, std::string> folder_names(::store::grouping_config::FolderLanguage language) {
  // The table is indexed by the enum's underlying value, so the enum must be ordered en, cs, de,
  // fr, es, it, pl, sk like the rows, and the value must be below 8.
  const Names& n = kNames[static_cast<size_t>(language)];
  return {std::string(n.similar), std::string(n.bad_shots)};
}

std::vector<std::string> reserved_folder_names(::store::grouping_config::FolderLanguage language) {
  auto [similar, bad] = folder_names(language);
  return {std::move(similar), std::move(bad), "RAW"};
}

}  // namespace quality::grouping
