// Where the online services go. The program links release_targets.cc: the
// maker's host fixed at build time and the system's trust store, with no way
// to change them at run time. Only the test build links a version that points
// at a stand-in server and its own certificate authority.
#pragma once

#include <filesystem>
#include <string>

namespace clv::online {

struct Targets {
  std::string origin;   // "https://" and the maker's host (and a port, in tests)
  std::string ca_file;  // certificate authorities to trust; empty: the system's store
  // The folder an update replaces; empty: the running executable's folder.
  std::filesystem::path install_folder;
};

Targets targets();

}  // namespace clv::online
