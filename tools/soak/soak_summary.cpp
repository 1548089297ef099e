#include "tools/soak/soak_summary.h"

#include <algorithm>
#include <cstdio>

namespace tolvane::soak {
namespace {

void Add(SeriesSummary* s, int64_t v, bool first) {
  if (first) {
    *s = {v, v, v, v};
    return;
  }
  s->last = v;
  s->min = std::min(s->min, v);
  s->max = std::max(s->max, v);
}

std::string Row(const char* name, const SeriesSummary& s) {
  char line[160];
  std::snprintf(line, sizeof line, "| %s | %lld | %lld | %lld | %lld |\n", name,
                static_cast<long long>(s.first), static_cast<long long>(s.last),
                static_cast<long long>(s.min), static_cast<long long>(s.max));
  return line;
}

}  // namespace

SoakSummary Summarize(const std::vector<TimedSample>& samples, double warmupSeconds) {
  SoakSummary out;
  for (const TimedSample& t : samples) {
    if (t.seconds < warmupSeconds) continue;
    const bool first = out.samples == 0;
    Add(&out.descriptors, t.sample.descriptors, first);
    Add(&out.threads, t.sample.threads, first);
    Add(&out.rssKb, t.sample.rssKb, first);
    ++out.samples;
  }
  if (out.samples > 0 && out.rssKb.first > 0) {
    out.rssGrowthPercent = 100.0 * static_cast<double>(out.rssKb.last - out.rssKb.first) /
                           static_cast<double>(out.rssKb.first);
  }
  return out;
}

std::string FormatSummary(const SoakSummary& s, double warmupSeconds) {
  if (s.samples == 0) return "No samples after the warm-up: the run was too short for a summary.\n";
  char head[200];
  std::snprintf(head, sizeof head, "From %.0f s on (%zu samples):\n\n", warmupSeconds, s.samples);
  std::string out = head;
  out += "| | first | last | min | max |\n|---|---|---|---|---|\n";
  out += Row("descriptors", s.descriptors);
  out += Row("threads", s.threads);
  out += Row("RSS (KiB)", s.rssKb);
  char growth[120];
  std::snprintf(growth, sizeof growth, "\nRSS growth, last against first: %+.2f %%\n",
                s.rssGrowthPercent);
  out += growth;
  return out;
}

}  // namespace tolvane::soak
