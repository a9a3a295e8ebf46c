// Figures for bench/gateway (not a test):
//   gateway_bench parse MB        parse a generated series answer of MB megabytes
//   gateway_bench images HOST N   N pacs_image calls against HOST, six at a time
// Each prints "name: value unit" lines.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "pacs/commands.h"
#include "pacs/gateway.h"
#include "runtime/runtime.h"

using namespace clv;
using Clock = std::chrono::steady_clock;

namespace {

// Appends one field: the byte 0x05, then the length in 7-bit groups, most significant first, with
// the high bit set on all but the last, then the text. A length of 300 gives 0x82 0x2C; a length
// of 0 still writes one group.
void put_field(std::vector<std::uint8_t>& out, const std::string& s) {
  out.push_back(0x05);
  std::size_t n = s.size();
  std::uint8_t groups[5];
  int k = 0;
  do {
    groups[k++] = n & 0x7F;
    n >>= 7;
  } while (n);
  while (k-- > 0) out.push_back(std::uint8_t(groups[k] | (k ? 0x80 : 0)));
  out.insert(out.end(), s.begin(), s.end());
}

constexpr int kQueueWorkers = 6;  // the page's download queue

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Fills a buffer with the four header bytes, then rows of six fields, each row ended by 0x04 0x00,
// until it reaches mb MiB. Series UIDs cycle through 40 values; image UIDs are all distinct.
int parse(std::size_t mb) {
  std::vector<std::uint8_t> a = {'E', 'V', 'R', 1};
  for (std::size_t i = 0; a.size() < mb << 20; ++i) {
    put_field(a, "1.2.826.0.1.3680043.9.7433.2." + std::to_string(i % 40));
    put_field(a, "1.2.826.0.1.3680043.9.7433.3." + std::to_string(i));
    put_field(a, "1.2.840.10008.5.1.4.1.1.2");
    put_field(a, "20240105");
    put_field(a, std::to_string(i % 1000));
    put_field(a, "CT");
    a.push_back(0x04);
    a.push_back(0x00);
  }
  const double size_mb = double(a.size()) / (1 << 20);
  // Takes the fastest of three runs and turns it into MiB per second over the whole buffer.
  auto best = [&](auto fn) {
    double b = 1e9;
    for (int r = 0; r < 3; ++r) {
      auto t = Clock::now();
      fn();
      b = std::min(b, seconds_since(t));
    }
    return size_mb / b;
  };
  std::size_t sink = 0;
  double scan = best([&] {
    const std::uint8_t* p = a.data();
    const std::uint8_t* end = p + a.size();
    // Only counts 0x05 bytes, less work than any parse, so it sets the ceiling that the two parse
    // rates are compared against.
    while ((p = static_cast<const std::uint8_t*>(std::memchr(p, 0x05, std::size_t(end - p))))) {
      ++sink;
      ++p;
    }
  });
  double rows = best([&] { sink += pacs::parse_gateway_rows(a).size(); });
  double text = best([&] { sink += pacs::gateway_rows_text(a).rows.size(); });
  std::printf("answer size: %.1f MB\n", size_mb);
  std::printf("parse rows: %.0f MB/s\n", rows);
  std::printf("parse rows and decode text: %.0f MB/s\n", text);
  std::printf("memchr scan (ceiling): %.0f MB/s\n", scan);
  std::printf("ratio parse rows: %.2f\n", rows / scan);
  std::printf("ratio parse rows and decode text: %.2f\n", text / scan);
  // Every result feeds sink, so the timed work has an observable effect. The exit status is
  // nonzero only if nothing was counted.
  return sink == 0;
}

int images(std::string host, int n) {
  static const char* kSops[] = {"111", "112", "113", "121", "122"};
  auto one = [&](int i) {
    ipc::Call c;
    c.name = "pacs_image";
    c.label = "main";
    // The series comes from the middle digit of the SOP suffix: 111 to 113 go to series 2.11, and
    // 121 and 122 go to 2.12.
    std::string series = std::string("1.2.826.0.1.3680043.9.7433.2.1") + kSops[i % 5][1];
    c.body = ipc::Json{{"gateway", host},
                       {"studyUid", "1.2.826.0.1.3680043.9.7433.1.1"},
                       {"seriesUid", series},
                       {"sopUid", std::string("1.2.826.0.1.3680043.9.7433.3.") + kSops[i % 5]},
                       {"date", "20240105"}};
    return pacs::pacs_image(std::move(c));
  };
  // As the page's download queue asks: six at a time, each answer let go
  // once it is in.
  auto t = Clock::now();
  std::atomic<int> next{0}, failed{0};
  std::atomic<std::size_t> bytes{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < kQueueWorkers; ++w)
    workers.emplace_back([&] {
      // Each worker takes the next index from the shared counter until n are taken, so the six
      // workers together make exactly n calls.
      for (int i; (i = next++) < n;) {
        auto r = rt::Runtime::get().block_on(one(i));
        if (!r) {
          // Only the first failure is printed; any failure makes the run exit 1 with no rate.
          if (failed++ == 0) std::fprintf(stderr, "pacs_image failed: %s\n", r.error().text.c_str());
          continue;
        }
        bytes += std::get<Bytes>(*r).size();
      }
    });
  for (auto& w : workers) w.join();
  if (failed) return 1;
  double s = seconds_since(t);
  std::printf("pacs_image %d images: %.0f MB/s\n", n, double(bytes) / (1 << 20) / s);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "parse") return parse(std::stoul(argv[2]));
  if (argc >= 4 && std::string(argv[1]) == "images") return images(argv[2], std::stoi(argv[3]));
  std::fprintf(stderr, "usage: gateway_bench parse MB | images HOST N\n");
  return 2;
}
