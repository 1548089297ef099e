#!/usr/bin/env bash
# The thread check must fail on a thread started past StartThread: a temporary, a named
# construction, a braced one, std::async and pthread_create. Declarations, moves, joins,
# StartThread itself, comments and the tests' own threads pass.
set -u
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{engine,link,ui,tools,platform/sys,tests}
cat >"$tree/engine/clean.cpp" <<'SRC'
// std::thread(body) would throw here.
std::thread worker_;
std::thread finished = std::move(worker_);
if (!StartThread(worker_, [this] { Run(); }, "worker")) return false;
worker_.join();
SRC
echo 'thread = std::thread(std::move(body));' >"$tree/platform/sys/thread_start.cpp"
echo 'std::thread peer([&] { Serve(); });' >"$tree/tests/peer_test.cpp"
"$check" "$tree" >/dev/null || { echo "a clean tree was refused"; exit 1; }

echo 'thread_ = std::thread([this] { Run(); });' >"$tree/engine/temporary.cpp"
echo '  std::thread drain([&] { Drain(); });' >"$tree/tools/named.cpp"
echo 'workers_.push_back(std::thread{Work});' >"$tree/ui/braced.cpp"
echo 'auto f = std::async(std::launch::async, Work);' >"$tree/link/async.cpp"
echo 'pthread_create(&t, nullptr, Work, nullptr);' >"$tree/link/pthread.h"
out=$("$check" "$tree") && { echo "planted starts passed"; exit 1; }
for plant in engine/temporary.cpp tools/named.cpp ui/braced.cpp link/async.cpp link/pthread.h; do
  grep -q "$plant" <<<"$out" || { echo "not reported: $plant"; exit 1; }
done
grep -q 'engine/clean.cpp' <<<"$out" && { echo "clean file reported"; exit 1; }
echo "every planted start reported"
