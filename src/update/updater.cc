/*
 * Drives an update from settings to installed files. update_settings combines the build's targets
 * with the configuration's updater section. check_for_update fetches the manifest and hands it to
 * read_manifest. download_release fetches the package only after the public key parses, and
 * returns it only once its signature verifies. install_release re-checks the version and then
 * installs directly, or through an elevated helper when this process cannot replace the folder.
 */
#include "update/updater.h"

#include <unistd.h>

#include <fmt/format.h>
#include <fstream>

#include "online/targets.h"
#include "update/fetch.h"
#include "update/install.h"
#include "update/minisign.h"
#include "update/version.h"

namespace clv::update {

namespace fs = std::filesystem;

namespace {

// 512 << 20 is 512 MiB, used when the configuration gives no maxPackageBytes.
constexpr std::size_t kDefaultMaxPackageBytes = std::size_t(512) << 20;

fs::path running_executable() {
  std::error_code ec;
  // On Linux the /proc/self/exe link names the running binary. On failure an empty path comes
  // back, which leaves folder and executable empty, so install_release refuses.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe;
}

// Writes `data` to a new private file in `dir`.
Status write_private(const fs::path& path, const void* data, std::size_t size) {
  // trunc replaces any file already at the path.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  // The stream state is tested after close, so a failed write and a failed flush on close both
  // count.
  if (!out) return fail(fmt::format("the update could not be handed to the administrator step: {} not written", path.string()));
  return done();
}

Status install_elevated(const Release& release, const std::vector<std::uint8_t>& package, const InstallRequest& request) {
  // The helper replaces the build's install folder only.
  fs::path fixed = fixed_install_folder();
  // Both sides are normalized so that "." parts or a trailing slash do not make the same folder
  // compare unequal; request.folder is first made absolute against the current directory.
  if (fs::absolute(request.folder).lexically_normal() != fixed.lexically_normal())
    return fail(fmt::format("the update was not installed: {} cannot be written, and the administrator step installs "
                            "only into {}",
                            request.folder.string(), fixed.string()));
  // mkdtemp replaces the six X's in place and creates the folder with mode 0700, so the string
  // must be writable through data().
  std::string dir = (fs::temp_directory_path() / "calvora-update-XXXXXX").string();
  if (!mkdtemp(dir.data())) return fail("the update could not be handed to the administrator step: no temporary folder");
  fs::path package_file = fs::path(dir) / "package.tar.gz";
  fs::path signature_file = fs::path(dir) / "package.sig";
  // Each step runs only when the previous one succeeded, and result keeps the first failure.
  Status result = write_private(package_file, package.data(), package.size());
  if (result) result = write_private(signature_file, release.signature.data(), release.signature.size());
  if (result) result = run_elevated(elevated_install_argv(package_file, signature_file, request.version));
  std::error_code ec;
  // The temporary folder is removed whatever happened; its errors are ignored so they never
  // replace the install's result.
  fs::remove_all(dir, ec);
  return result;
}

}  // namespace

UpdateSettings update_settings(const ipc::Json& config) {
  const online::Targets t = online::targets();
  UpdateSettings s;
  // The manifest URL is the targets' origin followed by the fixed manifest path.
  s.manifest_url = t.origin + std::string(kManifestPath);
  s.ca_file = t.ca_file;
  s.running_version = config.value("version", std::string());
  const ipc::Json* updater = nullptr;
  // The updater section is plugins.updater. When it is absent or not an object the key stays
  // empty, which read_public_key then rejects in download_release.
  if (auto p = config.find("plugins"); p != config.end() && p->is_object())
    if (auto u = p->find("updater"); u != p->end() && u->is_object()) updater = &*u;
  if (updater) s.pubkey = updater->value("pubkey", std::string());
  s.max_package_bytes = updater ? updater->value("maxPackageBytes", kDefaultMaxPackageBytes) : kDefaultMaxPackageBytes;
  // A build with a fixed install folder uses that folder and the program's known name; otherwise
  // both come from where the running binary lives.
  if (!t.install_folder.empty()) {
    s.folder = t.install_folder;
    s.executable = std::string(kProgramName);
  } else {
    fs::path exe = running_executable();
    s.folder = exe.parent_path();
    s.executable = exe.filename().string();
  }
  return s;
}

Result<std::optional<Release>> check_for_update(const UpdateSettings& settings) {
  FetchRequest request;
  request.kind = FetchKind::Manifest;
  request.url = settings.manifest_url;
  request.ca_file = settings.ca_file;
  // Manifest bodies are capped at 1 MiB whatever the configuration says.
  request.max_bytes = kMaxManifestBytes;
  request.stall = settings.stall;
  request.limit = settings.manifest_limit;
  auto body = fetch(request);
  if (!body) return body.error();
  std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
  return read_manifest(text, settings.running_version);
}

Result<std::vector<std::uint8_t>> download_release(const UpdateSettings& settings, const Release& release,
                                                   const OnPiece& on_piece) {
  // A package that cannot be checked is not fetched at all.
  auto key = read_public_key(settings.pubkey);
  if (!key) return key.error();
  FetchRequest request;
  request.kind = FetchKind::Package;
  request.url = release.url;
  request.ca_file = settings.ca_file;
  request.max_bytes = settings.max_package_bytes;
  request.stall = settings.stall;
  request.limit = settings.package_limit;
  request.on_piece = on_piece;
  auto package = fetch(request);
  if (!package) return package.error();
  // The package is verified in memory before it is returned, so the caller only gets bytes whose
  // signature matched.
  if (auto ok = verify_signature(*key, release.signature, *package); !ok) return ok.error();
  return package;
}

Status install_release(const UpdateSettings& settings, const Release& release, const std::vector<std::uint8_t>& package) {
  // The signature covers the bytes, not the version: a signed older package
  // offered under a newer version is refused here and by the version file.
  auto offered = parse_version(release.version);
  auto running = parse_version(settings.running_version);
  // An unparsable version on either side is refused like an older one.
  if (!offered || !running || compare_versions(*offered, *running) <= 0)
    return fail(fmt::format("the update {} is not newer than the running version {}", release.version,
                            settings.running_version));
  if (settings.folder.empty() || settings.executable.empty())
    return fail("the update cannot be installed: the program's folder is unknown");
  InstallRequest request{settings.folder, settings.executable, release.version};
  // can_replace decides the route; the elevated route writes the package and signature to disk for
  // the helper.
  if (!can_replace(settings.folder)) return install_elevated(release, package, request);
  return install_package(package, request);
}

}  // namespace clv::update
