// The record of the files an install put in the program's folder. An update
// replaces the folder whole, so it is only allowed when the folder holds
// nothing but what the record lists; the old files are then removed by the
// record, never by walking the folder.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

#include "ipc/result.h"

namespace clv::update {

// The record's name in the install folder: one relative path a line, "/"
// between folders, folders listed as well as files.
inline constexpr std::string_view kInstallRecord = "INSTALLED-FILES";

// A relative path made of normal components only ("./" in front allowed);
// none when it is absolute, empty, climbs with ".." or holds a line break.
std::optional<std::filesystem::path> relative_inside(std::string_view name);

// The paths the folder's record lists, when everything in `folder` (links not
// followed) is among them; otherwise a failure that says what is not, or that
// the folder has no record.
Result<std::set<std::filesystem::path>> own_files(const std::filesystem::path& folder);

// Writes the record of everything now in `folder`.
Status write_install_record(const std::filesystem::path& folder);

// Removes what `record` lists from `folder`, then the folder itself when it is
// left empty; anything else in it stays.
void remove_recorded(const std::filesystem::path& folder, const std::set<std::filesystem::path>& record);

}  // namespace clv::update
