#!/usr/bin/env bash
# The layer check must fail on includes that point up: a kit header that includes the
# engine, a cast file that includes the companions, a window that reaches the engine
# past its interface, or the program above it. A clean tree of the same shape passes.
set -u
check=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree"/{kit,engine/cast,engine/companions,ui,app,platform}
echo '#include "platform/sys/trace.h"' >"$tree/kit/clean.h"
echo '#include "engine/base/uwm.h"' >"$tree/ui/window_engine.h"
echo '#include "ui/window_engine.h"' >"$tree/ui/clean.cpp"
"$check" "$tree" >/dev/null || { echo "a clean tree was refused"; exit 1; }

echo '#include "engine/base/uwm.h"' >"$tree/kit/window.h"
echo '#include "engine/companions/audio_caster.h"' >"$tree/engine/cast/session.cpp"
echo '#include "engine/cast/cast_session.h"' >"$tree/ui/form.cpp"
echo '#include "engine/base/uwm.h"' >"$tree/ui/menu.cpp"
echo '#include "app/engine_host.h"' >"$tree/ui/list.cpp"
out=$("$check" "$tree") && { echo "planted violations passed"; exit 1; }
for plant in kit/window.h engine/cast/session.cpp ui/form.cpp ui/menu.cpp ui/list.cpp; do
  grep -q "$plant" <<<"$out" || { echo "not reported: $plant"; exit 1; }
done
echo "every planted violation reported"
