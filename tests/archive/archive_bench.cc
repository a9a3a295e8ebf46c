// Reads every member of a ZIP (one zip_entry read each) or every entry of an
// archive_open-style read into memory, for bench/archive. Prints the bytes read.
//   archive_bench zip FILE | archive_bench archive FILE
#include <cstdio>
#include <cstring>

#include <zip.h>

#include "archive/reader.h"
#include "archive/zip_reader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: archive_bench zip|archive FILE\n");
    return 2;
  }
  std::uint64_t total = 0;
  if (std::strcmp(argv[1], "zip") == 0) {
    int err = 0;
    zip_t* z = zip_open(argv[2], ZIP_RDONLY, &err);
    if (!z) return 1;
    zip_int64_t n = zip_get_num_entries(z, 0);
    zip_discard(z);
    for (zip_int64_t i = 0; i < n; ++i) {
      auto r = clv::archive::read_zip_member(argv[2], static_cast<std::uint64_t>(i), std::nullopt);
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().text.c_str());
        return 1;
      }
      total += r->size();
    }
  } else {
    clv::archive::ArchiveReadOptions o;
    o.entry_name = clv::archive::archive_entry_name;
    o.keep_entry = clv::archive::is_dicom_part10;
    auto r = clv::archive::read_archive(argv[2], std::nullopt, o);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().text.c_str());
      return 1;
    }
    for (const auto& e : r->entries) total += e.bytes ? e.bytes->size() : 0;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(total));
  return 0;
}
