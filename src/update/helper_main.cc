// calvora-update-helper: the administrator step of an update, run through
// pkexec when the user cannot write the install folder. It trusts nothing of
// its caller: the package's signature is checked again against the built-in
// configuration's key, the version must be newer than this build's, and the
// folder it replaces is the build's own install folder, never one the caller
// names.
//
//   calvora-update-helper PACKAGE SIGNATURE VERSION
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/config.h"
#include "update/install.h"
#include "update/minisign.h"
#include "update/version.h"

namespace {

constexpr std::size_t kMaxHelperInput = std::size_t(2) << 30;

bool read_file(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), {});
  return in.good() || in.eof();
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "calvora-update-helper: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace clv;
  if (argc != 4) return refuse("usage: calvora-update-helper PACKAGE SIGNATURE VERSION");
  auto config = app::build_config().conf;
  std::string package, signature;
  if (!read_file(argv[1], package) || package.size() > kMaxHelperInput) return refuse("the package cannot be read");
  if (!read_file(argv[2], signature)) return refuse("the signature cannot be read");
  std::string pubkey;
  if (auto p = config.find("plugins"); p != config.end())
    if (auto u = p->find("updater"); u != p->end()) pubkey = u->value("pubkey", std::string());
  auto key = update::read_public_key(pubkey);
  if (!key) return refuse(key.error().text);
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
  if (auto ok = update::verify_signature(*key, signature, bytes); !ok) return refuse(ok.error().text);
  const char* version = argv[3];
  auto offered = update::parse_version(version);
  auto running = update::parse_version(config.value("version", std::string()));
  if (!offered || !running || update::compare_versions(*offered, *running) <= 0)
    return refuse("the package is not newer than this version");
  update::InstallRequest request{update::fixed_install_folder(), std::string(update::kProgramName), version};
  if (auto ok = update::install_package(bytes, request); !ok) return refuse(ok.error().text);
  return 0;
}
