#!/usr/bin/env bash
# The thread check must fail on a thread started past StartThread: a temporary, a named
# construction (also with its body on the next line), a braced one, one pushed or emplaced
# into a container of threads (also one its header declares), one on the heap (new,
# make_unique, make_shared), std::async and pthread_create. Each plant goes alone into a
# clean tree and must be reported at its own line, also in a file whose name begins with
# "build". Declarations, moves (also emplaced), joins, empty
# threads, StartThread itself, comments, strings, other containers' emplaces and the
# tests' own threads pass.
set -u
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
clean=$tree/clean
mkdir -p "$clean"/{engine,link,ui,tools,platform/sys,tests}
cat >"$clean/engine/clean.cpp" <<'SRC'
// std::thread(body) would throw here.
/* std::thread worker([&] { Run(); }); */
const char* kWhy = "std::thread(body) throws";
std::thread worker_;
std::thread finished = std::move(worker_);
if (!StartThread(worker_, [this] { Run(); }, "worker")) return false;
worker_.join();
auto spare = std::make_unique<std::thread>();
std::vector<std::string> names_;
names_.emplace_back("worker");
SRC
cat >"$clean/engine/pool.h" <<'SRC'
class Pool {
  std::vector<std::thread> threads_;
};
SRC
cat >"$clean/engine/pool_grows.cpp" <<'SRC'
#include "engine/pool.h"
void Pool::Grow() {
  threads_.emplace_back();
  if (!StartThread(threads_.back(), [this] { Work(); }, "pool")) threads_.pop_back();
  std::thread spare;
  threads_.push_back(std::move(spare));
  threads_.emplace_back(std::move(spare));
}
SRC
echo 'thread = std::thread(std::move(body));' >"$clean/platform/sys/thread_start.cpp"
cat >"$clean/tests/peer_test.cpp" <<'SRC'
std::thread peer([&] { Serve(); });
std::vector<std::thread> peers;
peers.emplace_back([&] { Serve(); });
SRC
out=$("$check" "$clean") || { echo "a clean tree was refused: $out"; exit 1; }

# plant <file> <line the start is on>, the plant's text on stdin.
failed=0
plant() {
  local file=$1 line=$2 case=$tree/case out
  rm -rf "$case"
  cp -a "$clean" "$case"
  cat >"$case/$file"
  if out=$("$check" "$case"); then
    echo "planted start passed: $file"
    failed=1
  elif ! grep -qx "thread started past StartThread: $file:$line" <<<"$out"; then
    echo "not reported at $file:$line: $out"
    failed=1
  elif [ "$(grep -c . <<<"$out")" != 1 ]; then
    echo "more than the plant reported for $file: $out"
    failed=1
  fi
}

plant engine/temporary.cpp 1 <<<'thread_ = std::thread([this] { Run(); });'
plant tools/named.cpp 1 <<<'  std::thread drain([&] { Drain(); });'
plant ui/braced.cpp 1 <<<'workers_.push_back(std::thread{Work});'
plant link/async.cpp 1 <<<'auto f = std::async(std::launch::async, Work);'
plant link/pthread.h 1 <<<'pthread_create(&t, nullptr, Work, nullptr);'
plant tools/named_next_line.cpp 2 <<'SRC'
void Pump() {
  std::thread drain(
      [&] { Drain(); });
  drain.join();
}
SRC
plant engine/pool.cpp 3 <<'SRC'
#include "engine/pool.h"
void Pool::Grow() {
  threads_.emplace_back([this] { Work(); });
}
SRC
plant ui/emplaced.cpp 2 <<'SRC'
std::vector<std::thread> workers;
for (int i = 0; i < 4; ++i) workers.emplace_back(Work, i);
SRC
plant ui/pushed.cpp 2 <<'SRC'
std::vector<std::thread> workers;
workers.push_back(std::thread(Work));
SRC
plant engine/build_steps.cpp 1 <<<'steps_ = std::thread([this] { Run(); });'
plant ui/emplaced_moved_body.cpp 2 <<'SRC'
std::vector<std::thread> workers;
workers.emplace_back(std::move(body), i);
SRC
plant link/unique.cpp 1 <<<'auto reader = std::make_unique<std::thread>([this] { Read(); });'
plant link/shared.cpp 1 <<<'reader_ = std::make_shared<std::thread>(&Link::Read, this);'
plant link/heap.cpp 2 <<'SRC'
void Link::Open() {
  reader_ = new std::thread([this] { Read(); });
}
SRC
[ "$failed" = 0 ] && echo "every planted start reported"
exit "$failed"
