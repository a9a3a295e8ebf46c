// Helper for bench/dimse:
//   dimse_bench_tool gen DIR COUNT       writes COUNT CT images of 512x512x16 bits
//   dimse_bench_tool receive PORT COUNT  runs a fresh receiver (AE CALVORA) until COUNT
//                                        images arrived, taking them as the page does: on
//                                        each clv-received notice the list, then each image;
//                                        prints the milliseconds from the first notice and,
//                                        on the next line, its own CPU milliseconds
//   dimse_bench_tool touch MIB           maps MIB of fresh memory as the receive buffers
//                                        do (asking for huge pages) and writes each page
//                                        once; prints its CPU milliseconds
//   dimse_bench_tool retrieve NODEPORT move|get OWNPORT COUNT
//                                        fetches the COUNT images that gen wrote from the
//                                        node DCMQRSCP as the page's download queue does
//                                        (six workers, one dimse_image each at a time),
//                                        the receiver on OWNPORT for C-MOVE; prints the
//                                        wall-clock and CPU milliseconds
#include <sys/mman.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "dimse/commands.h"
#include "dimse/receiver.h"
#include "peers.h"
#include "runtime/runtime.h"

using namespace clv;

namespace {

std::string uid(int i) {
  std::string n = std::to_string(i);
  return "2.25.7" + std::string(10 - n.size(), '0') + n;
}

long long cpu_ms() {
  rusage ru{};
  ::getrusage(RUSAGE_SELF, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000LL + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000;
}

// The page's side of the receiver: each clv-received notice is a call for
// the arrivals list and then one for each image, on one thread, as the
// page's handler makes them.
class PageHost : public test::TestHost {
 public:
  PageHost() : TestHost({"main"}) {}
  void emit_to(const std::string& label, const std::string& event, const ipc::Json&) override {
    if (label != "main" || event != "clv-received") return;
    {
      std::lock_guard lock(mu_);
      ++notices_;
    }
    told_.notify_one();
  }
  void wait_for_notice() {
    std::unique_lock lock(mu_);
    told_.wait(lock, [&] { return notices_ > 0; });
    notices_ = 0;
  }
  // Takes what the notices announced; the number of images taken.
  std::size_t take_announced() {
    auto list = invoke(test::make_call("dimse_take_received", ipc::Json::object()));
    if (!list.ok()) return 0;
    std::size_t n = 0;
    for (const auto& uid : std::get<ipc::Json>(*list)) {
      auto bytes = invoke(test::make_call("dimse_received", {{"sopUid", uid}}));
      if (bytes.ok()) ++n;
    }
    return n;
  }

 private:
  std::mutex mu_;
  std::condition_variable told_;
  std::size_t notices_ = 0;
};

int retrieve(int argc, char** argv) {
  if (argc < 6) return 2;
  const unsigned node_port = static_cast<unsigned>(std::stoi(argv[2]));
  const std::string method = argv[3];
  const unsigned own_port = static_cast<unsigned>(std::stoi(argv[4]));
  const int count = std::stoi(argv[5]);
  test::TestHost host({"main"});
  if (method == "move") {
    auto r = host.invoke(test::make_call("dimse_listen", {{"ownAet", "CALVORA"}, {"port", own_port}, {"on", true}}));
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().text.c_str());
      return 1;
    }
  }
  ipc::Json node = {{"aet", "DCMQRSCP"}, {"host", "127.0.0.1"}, {"port", node_port}, {"retrieve", method},
                    {"ownAet", "CALVORA"}};
  const std::string study = test::uid_for("bench"), series = test::uid_for("bench-s");
  std::atomic<int> next{0}, failed{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w)
    workers.emplace_back([&] {
      for (int i; (i = next++) < count;) {
        ipc::Call call = test::make_call(
            "dimse_image", {{"node", node}, {"studyUid", study}, {"seriesUid", series}, {"sopUid", uid(i)}});
        call.host = &host;
        auto r = rt::Runtime::get().block_on(dimse::dimse_image(std::move(call)));
        if (!r.ok()) {
          if (failed++ == 0) std::fprintf(stderr, "%s\n", r.error().text.c_str());
        }
      }
    });
  for (auto& t : workers) t.join();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("%lld\n%lld\n", static_cast<long long>(ms), cpu_ms());
  std::fflush(stdout);
  if (method == "move")
    (void)host.invoke(test::make_call("dimse_listen", {{"ownAet", "CALVORA"}, {"port", own_port}, {"on", false}}));
  for (int i = 0; i < 500 && dimse::live_connections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return failed ? 1 : 0;
}

}  // namespace

// The first touch of fresh memory, which a receiver whose store keeps every
// image pays and storescp --ignore never does.
int touch(const char* mib) {
  const std::size_t size = std::stoul(mib) << 20;
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return 1;
  (void)::madvise(p, size, MADV_HUGEPAGE);
  long long before = cpu_ms();
  for (std::size_t at = 0; at < size; at += 4096) static_cast<volatile std::uint8_t*>(p)[at] = 1;
  std::printf("%lld\n", cpu_ms() - before);
  ::munmap(p, size);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "touch") return touch(argv[2]);
  if (argc < 4) return 2;
  std::string mode = argv[1];
  if (mode == "retrieve") return retrieve(argc, argv);
  if (mode == "gen") {
    // One file made by DCMTK, the rest copies with another SOP Instance UID of the same length.
    test::FileSpec f;
    f.sop_class = "1.2.840.10008.5.1.4.1.1.2";
    f.study_uid = test::uid_for("bench");
    f.series_uid = test::uid_for("bench-s");
    f.sop_uid = uid(0);
    f.rows = f.cols = 512;
    std::string dir = argv[2];
    auto bytes = test::write_dicom(dir + "/CT0.dcm", f);
    std::string text(bytes.begin(), bytes.end());
    for (int i = 1; i < std::stoi(argv[3]); ++i) {
      std::string copy = text;
      for (auto at = copy.find(f.sop_uid); at != std::string::npos; at = copy.find(f.sop_uid, at + 1))
        copy.replace(at, f.sop_uid.size(), uid(i));
      std::FILE* out = std::fopen((dir + "/CT" + std::to_string(i) + ".dcm").c_str(), "wb");
      std::fwrite(copy.data(), 1, copy.size(), out);
      std::fclose(out);
    }
    return 0;
  }
  if (mode != "receive") return 2;
  PageHost host;
  auto r = host.invoke(test::make_call(
      "dimse_listen", {{"ownAet", "CALVORA"}, {"port", static_cast<unsigned>(std::stoi(argv[2]))}, {"on", true}}));
  if (!r.ok()) {
    std::fprintf(stderr, "%s\n", r.error().text.c_str());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  const std::size_t want = std::stoul(argv[3]);
  std::size_t got = 0;
  host.wait_for_notice();
  auto first = std::chrono::steady_clock::now();
  for (;;) {
    got += host.take_announced();
    if (got >= want) break;
    host.wait_for_notice();
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - first).count();
  std::printf("%lld\n%lld\n", static_cast<long long>(ms), cpu_ms());
  std::fflush(stdout);
  // The host outlives every association that may still announce arrivals to it.
  for (int i = 0; i < 500 && dimse::live_connections() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return 0;
}
