/*
 * Turns the update manifest's text into a Release when the offered version is newer than the
 * running one. read_manifest parses the JSON and reads the version, the notes and the optional
 * publication date (through rfc3339_date). It then takes the package url and signature from the
 * first matching entry under `platforms`, or from the top level when that object is absent. The
 * version comparison comes last, so a manifest with a broken package entry fails even when it
 * offers nothing newer.
 */
#include "update/manifest.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "update/version.h"

namespace clv::update {

namespace {

// Prefix of every failure that blames the manifest itself, as opposed to the running version or a
// missing platform entry.
constexpr std::string_view kNotManifest = "Could not fetch a valid release JSON from the remote: ";

Failure not_manifest(std::string_view why) { return fail(std::string(kNotManifest) + std::string(why)); }

// True when the n characters starting at `from` are all ASCII digits. The bounds test comes first,
// so a string that is too short gives false instead of being read past its end.
bool digits(std::string_view s, std::size_t from, std::size_t n) {
  if (from + n > s.size()) return false;
  for (std::size_t i = from; i < from + n; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Two-digit number at `at`; callers must first have checked both characters with digits.
int two(std::string_view s, std::size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// `url` and `signature` of one package entry, with the platform's texts when missing.
Status read_package(const nlohmann::json& entry, Release& release) {
  auto url = entry.find("url");
  // Both fields must be strings; url is checked first, so an entry missing both reports the url.
  if (url == entry.end() || !url->is_string()) return fail("the `url` field was not set on the updater response");
  auto signature = entry.find("signature");
  if (signature == entry.end() || !signature->is_string())
    return fail("the `signature` field was not set on the updater response");
  release.url = url->get<std::string>();
  release.signature = signature->get<std::string>();
  // Packages come over TLS only, whatever the manifest says.
  if (!release.url.starts_with("https://")) return not_manifest("the package `url` is not an https address");
  return done();
}

}  // namespace

// Validates by position. The first 19 characters have fixed places, so requiring at least 20 makes
// every index up to 18 readable and leaves at least one character for the zone.
std::optional<std::string> rfc3339_date(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2))
    return std::nullopt;
  if (!(s[10] == 'T' || s[10] == 't' || s[10] == ' ') || !digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) ||
      s[16] != ':' || !digits(s, 17, 2))
    return std::nullopt;
  std::size_t at = 19;
  // The fraction is optional, but a dot must be followed by at least one digit.
  if (at < s.size() && s[at] == '.') {
    std::size_t from = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    if (at == from) return std::nullopt;
  }
  std::string_view zone = s.substr(at);
  // The zone is the whole rest of the string, so characters after a valid offset make it fail.
  bool zone_ok = zone == "Z" || zone == "z" ||
                 (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
                  digits(zone, 4, 2) && two(zone, 1) < 24 && two(zone, 4) < 60);
  int month = two(s, 5), day = two(s, 8);
  // The seconds field may be 60, as RFC 3339 allows for a leap second.
  if (!zone_ok || month < 1 || month > 12 || day < 1 || day > 31 || two(s, 11) > 23 || two(s, 14) > 59 ||
      two(s, 17) > 60)
    return std::nullopt;
  // The date part is returned as written, not converted to UTC, so the offset never shifts the
  // day.
  return std::string(s.substr(0, 10));
}

Result<std::optional<Release>> read_manifest(std::string_view text, std::string_view running) {
  // Parsing with exceptions off yields a discarded value on bad JSON instead of throwing.
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded()) return not_manifest("the answer is not JSON");
  if (!doc.is_object()) return not_manifest("the answer is not a JSON object");
  auto version_field = doc.find("version");
  if (version_field == doc.end() || !version_field->is_string()) return not_manifest("no `version`");
  Release release;
  release.version = version_field->get<std::string>();
  auto offered = parse_version(release.version);
  if (!offered) return not_manifest(fmt::format("`{}` is not a semantic version", release.version));
  auto current = parse_version(running);
  // A bad running version comes from the configuration, so it fails without the manifest prefix.
  if (!current) return fail(fmt::format("the running version `{}` is not a semantic version", running));

  if (auto notes = doc.find("notes"); notes != doc.end() && notes->is_string()) release.notes = notes->get<std::string>();
  // A null pub_date counts as absent; any other non-string value fails.
  if (auto pub = doc.find("pub_date"); pub != doc.end() && !pub->is_null()) {
    if (!pub->is_string()) return not_manifest("`pub_date` is not a text");
    release.date = rfc3339_date(pub->get_ref<const std::string&>());
    if (!release.date) return not_manifest("`pub_date` is not an RFC 3339 date and time");
  }

  if (auto platforms = doc.find("platforms"); platforms != doc.end()) {
    if (!platforms->is_object()) return not_manifest("`platforms` is not an object");
    const nlohmann::json* entry = nullptr;
    // Keys are tried in kPlatformKeys order, so the tar-specific entry wins when both exist.
    for (auto key : kPlatformKeys) {
      auto it = platforms->find(std::string(key));
      if (it != platforms->end()) {
        entry = &*it;
        break;
      }
    }
    // The message names the second key whichever key was missing, and also when the entry found is
    // not an object.
    if (!entry || !entry->is_object())
      return fail(fmt::format("the platform `{}` was not found on the response `platforms` object", kPlatformKeys[1]));
    if (auto ok = read_package(*entry, release); !ok) return ok.error();
  } else if (auto ok = read_package(doc, release); !ok) {
    return ok.error();
  }

  // An equal or older version yields an empty optional, which is a success and not a failure.
  if (compare_versions(*offered, *current) <= 0) return std::optional<Release>();
  return std::optional<Release>(std::move(release));
}

}  // namespace clv::update
