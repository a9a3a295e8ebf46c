// Passwords that opened an archive, per path exactly as a command received it.
// Shared by zip_entry and archive_open; kept for the life of the process.
#pragma once

#include <optional>
#include <string>

namespace clv::archive {

std::optional<std::string> remembered_password(const std::string& path);
void remember_password(const std::string& path, const std::string& password);

}  // namespace clv::archive
