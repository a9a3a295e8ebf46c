// Figures for bench/update: one package download as update_install fetches
// it (pieces counted as the progress messages would be), from the stand-in.
//   download_bench URL CA_FILE
#include <chrono>
#include <cstdio>

#include "update/fetch.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: download_bench URL CA_FILE\n");
    return 2;
  }
  clv::update::FetchRequest request;
  request.kind = clv::update::FetchKind::Package;
  request.url = argv[1];
  request.ca_file = argv[2];
  request.max_bytes = std::size_t(1) << 30;
  std::size_t pieces = 0;
  request.on_piece = [&](std::size_t, std::optional<std::uint64_t>) { ++pieces; };
  auto start = std::chrono::steady_clock::now();
  auto body = clv::update::fetch(request);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!body) {
    std::fprintf(stderr, "%s\n", body.error().text.c_str());
    return 1;
  }
  std::printf("%zu %.4f %zu\n", body->size(), s, pieces);
  return 0;
}
